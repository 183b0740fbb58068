// The Linux main loop's waiting: in poll, woken by other threads' posts and by descriptors.
#include "platform/linux/dispatch_poll.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The loop sleeps until its stop, far off; only the post can end the wait early.
TEST(DispatchPoll, APostFromAnotherThreadWakesTheSleepingLoop) {
    const platform::Deadline begin = platform::now();
    platform::Deadline ran{};
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        platform::postToMain([&] { ran = platform::now(); });
    });
    platform::runMainLoopUntil(begin + 2s);
    poster.join();
    ASSERT_NE(ran, platform::Deadline{});
    EXPECT_LT(ran - begin, 1s);
}

// Once readable, the work runs on the loop's thread, and only once however long the bytes stay
// unread; awaited again, it runs again at once.
TEST(DispatchPoll, AReadableDescriptorRunsItsWorkOnceOnTheLoop) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const auto loopThread = std::this_thread::get_id();
    std::atomic<int> runs = 0;
    bool offLoop = false;
    auto work = [&] {
        if (std::this_thread::get_id() != loopThread) offLoop = true;
        ++runs;
    };
    const platform::Deadline begin = platform::now();
    platform::Deadline firstRun{};
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(write(fds[1], "x", 1), 1);
    });
    platform::awaitReadable(fds[0], [&] {
        firstRun = platform::now();
        work();
    });
    platform::runMainLoopUntil(begin + 2s);
    writer.join();
    EXPECT_EQ(runs, 1);
    EXPECT_GE(firstRun - begin, 50ms) << "not before there was something to read";
    EXPECT_LT(firstRun - begin, 1s);
    platform::awaitReadable(fds[0], work);
    platform::runMainLoopUntil(platform::now() + 50ms);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(offLoop);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

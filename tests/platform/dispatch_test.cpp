// Dispatch services on the real loop, with short intervals.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/proc_counts.h"

namespace {

using namespace std::chrono_literals;
using platform::Deadline;

double secondsSince(Deadline origin, Deadline t) {
    return std::chrono::duration<double>(t - origin).count();
}

// However the main thread was kept busy, the ticks that fell due meanwhile come back as one run.
TEST(Dispatch, TimerMergesTicksMissedWhileTheMainThreadIsBusy) {
    enum class Busy { handlerItself, otherWork };
    for (Busy busy : {Busy::handlerItself, Busy::otherWork}) {
        SCOPED_TRACE(busy == Busy::handlerItself ? "handler blocks" : "other work blocks");
        const auto interval = 200ms;
        const Deadline start = platform::now() + interval;
        std::vector<Deadline> runs;
        Deadline busyEnd{};
        auto block = [&busyEnd] {
            std::this_thread::sleep_for(1100ms);
            busyEnd = platform::now();
        };
        platform::Timer timer = platform::createTimer();
        platform::setTimer(timer, start, interval, 0ns);
        platform::setEventHandler(timer, [&] {
            runs.push_back(platform::now());
            if (busy == Busy::handlerItself && runs.size() == 1) block();
        });
        if (busy == Busy::otherWork) platform::postToMainAt(start + 10ms, block);
        platform::resume(timer);
        // Five ticks fall due while the main thread is busy, which ends 1.1 s after the start; the
        // next regular tick is 1.2 s after it.
        platform::runMainLoopUntil(start + 1150ms);
        ASSERT_EQ(runs.size(), 2u) << "the first tick, then one merged run";
        EXPECT_GE(runs[0], start);
        EXPECT_GE(runs[1], busyEnd);
        timer.reset();
        platform::runMainLoopUntil(platform::now() + 300ms);
        EXPECT_EQ(runs.size(), 2u) << "a dropped timer fires no more";
    }
}

TEST(Dispatch, TimerTicksOnItsScheduleOnceResumed) {
    const auto interval = 50ms;
    std::vector<Deadline> runs;
    platform::Timer timer = platform::createTimer();
    const Deadline start = platform::now() + 100ms;
    platform::setTimer(timer, start, interval, 0ns);
    platform::setEventHandler(timer, [&] { runs.push_back(platform::now()); });
    platform::runMainLoopUntil(start + 20ms);
    EXPECT_TRUE(runs.empty()) << "a timer runs only once resumed";
    platform::resume(timer);
    platform::runMainLoopUntil(platform::now() + 190ms);
    // The first tick, already due, runs at once; the others keep to the schedule from the start.
    ASSERT_GE(runs.size(), 2u);
    EXPECT_LE(runs.size(), 5u);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_GE(runs[i], start + i * interval) << i;
}

// A tick that runs late, behind other work, leaves the later ticks on the schedule from the start.
TEST(Dispatch, ALateTickDoesNotMoveTheSchedule) {
    const auto interval = 100ms;
    const auto lateBy = 60ms;
    std::vector<Deadline> runs;
    platform::Timer timer = platform::createTimer();
    const Deadline start = platform::now() + 50ms;
    platform::setTimer(timer, start, interval, 0ns);
    platform::setEventHandler(timer, [&] { runs.push_back(platform::now()); });
    platform::postToMainAt(start - 1ms, [&] { std::this_thread::sleep_for(lateBy); });
    platform::resume(timer);
    platform::runMainLoopUntil(start + 4 * interval + 50ms);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_GE(runs[0], start + lateBy - 2ms);
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_GE(runs[i], start + i * interval) << i;
        EXPECT_LT(runs[i], start + i * interval + lateBy / 2) << i;
    }
}

// Delayed work runs in deadline order, each no earlier than its deadline, none merged.
TEST(Dispatch, DelayedWorkRunsInDeadlineOrderAndIsNeverMerged) {
    const Deadline origin = platform::now();
    std::vector<std::pair<int, Deadline>> ran;
    const std::vector<std::pair<int, std::chrono::milliseconds>> items = {
        {1, 30ms}, {2, 10ms}, {3, 20ms}, {4, 20ms}, {5, 0ms}};
    for (const auto& [id, delay] : items) {
        platform::postToMainAt(origin + delay,
                               [&ran, id = id] { ran.emplace_back(id, platform::now()); });
    }
    platform::runMainLoopUntil(origin + 200ms);
    ASSERT_EQ(ran.size(), items.size());
    const std::vector<int> order = {5, 2, 3, 4, 1};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(ran[i].first, order[i]);
        const auto delay = std::find_if(items.begin(), items.end(), [&](const auto& item) {
                               return item.first == order[i];
                           })->second;
        EXPECT_GE(ran[i].second, origin + delay);
    }
}

TEST(Dispatch, MainQueueRunsOnTheLoopThreadInPostingOrder) {
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> ran;
    std::atomic<bool> offLoop = false;
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            platform::postToMain([&, i] {
                if (std::this_thread::get_id() != loopThread) offLoop = true;
                ran.push_back(i);
            });
        }
    });
    poster.join();
    platform::runMainLoopUntil(platform::now() + 50ms);
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
    EXPECT_FALSE(offLoop);
}

TEST(Dispatch, GroupWaitReturnsWhenLeft) {
    platform::Group group = platform::createGroup();
    platform::enter(group);
    platform::postToGlobal([group] {
        std::this_thread::sleep_for(20ms);
        platform::leave(group);
    });
    const Deadline before = platform::now();
    EXPECT_TRUE(platform::wait(group, platform::timeAfter(5)));
    EXPECT_LT(platform::now() - before, 2s);
}

// The waiter gives up and drops its handle; the worker's leave comes later and must harm nothing.
TEST(Dispatch, GroupWaitTimesOutAndALateLeaveIsHarmless) {
    std::promise<void> workerDone;
    {
        platform::Group group = platform::createGroup();
        platform::enter(group);
        platform::postToGlobal([group, &workerDone] {
            std::this_thread::sleep_for(200ms);
            platform::leave(group);
            workerDone.set_value();
        });
        const Deadline before = platform::now();
        EXPECT_FALSE(platform::wait(group, before + 50ms));
        const double waited = secondsSince(before, platform::now());
        EXPECT_GE(waited, 0.05);
        EXPECT_LT(waited, 0.19);
    }
    EXPECT_EQ(workerDone.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Dispatch, BlockingWorkOnTheGlobalQueueDoesNotStarveOtherWork) {
    constexpr int blockers = 32;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished = 0;
    for (int i = 0; i < blockers; ++i) {
        platform::postToGlobal([released, &finished] {
            released.wait();
            ++finished;
        });
    }
    std::promise<void> ranBehind;
    platform::postToGlobal([&] { ranBehind.set_value(); });
    EXPECT_EQ(ranBehind.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
    for (int i = 0; i < 500 && finished < blockers; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(finished, blockers);
}

// After a burst of blocking work, a steady trickle of short items must keep one worker busy, not
// all of them, so that the others reach their idle limit and end.
TEST(Dispatch, IdleWorkersEndUnderATrickleOfWork) {
    std::thread([] {}).join();  // a sanitizer's helper thread comes with the first one
    const int before = support::threads();
    std::atomic<int> finished = 0;
    for (int i = 0; i < 6; ++i) {
        platform::postToGlobal([&finished] {
            std::this_thread::sleep_for(300ms);
            ++finished;
        });
    }
    EXPECT_TRUE(support::eventually([&] { return finished == 6; }, 5000ms));
    const Deadline trickleEnds = platform::now() + 6s;
    while (platform::now() < trickleEnds) {
        std::promise<void> done;
        platform::postToGlobal([&done] { done.set_value(); });
        done.get_future().wait();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(support::threads(), before + 1);
}

TEST(Dispatch, TimeIsMonotonic) {
    static_assert(std::is_same_v<platform::Deadline::clock, std::chrono::steady_clock>);
    static_assert(platform::Clock::is_steady);
    EXPECT_EQ(platform::seconds(0.5), 500ms);
    EXPECT_EQ(platform::seconds(2), 2s);
    const Deadline before = platform::now();
    const Deadline later = platform::timeAfter(0.5);
    EXPECT_GE(later - before, 500ms);
    EXPECT_LT(later - before, 600ms);
}

// A deadline handed to another clock is a delay from now. Our clock may count a night's sleep that
// the other leaves out: half a second after waking is still half a second away, not the night
// plus half a second, as a conversion through the clocks' offset at start would make it.
TEST(Dispatch, ADeadlineCarriesOverAsTheDelayFromNow) {
    const Deadline start = platform::now();
    const Deadline woken = start + 8h;
    struct Case {
        const char* what;
        Deadline deadline, current;
        platform::Interval delay;
    };
    for (const Case& c : {
             Case{"ahead", start + 500ms, start, 500ms},
             Case{"after a sleep", woken + 500ms, woken, 500ms},
             Case{"now", start, start, 0ms},
             Case{"passed", start, start + 1s, 0ms},
             Case{"passed during a sleep", start + 500ms, woken, 0ms},
         }) {
        EXPECT_EQ(platform::delayUntil(c.deadline, c.current), c.delay) << c.what;
    }
}

}  // namespace

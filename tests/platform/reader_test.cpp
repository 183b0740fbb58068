// The reader watch on each platform: a process whose reader goes ends as the next line's SIGPIPE
// would end it, whether its pipe was empty or full, and one that writes to a file never does.
#include "platform/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The child's status once it ended, or nothing when it still runs at the deadline (it is then
// killed and reaped).
std::optional<int> statusWithin(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child) return status;
        std::this_thread::sleep_for(5ms);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
}

// A child with standard output on out: it starts the watch, says so on ready, and waits 10 s. The
// reader's end stays with the parent alone.
pid_t watchingChild(int out, int readersEnd, int ready) {
    const pid_t child = fork();
    if (child == 0) {
        close(readersEnd);
        // The test's own SIGPIPE handling must not hide the default action.
        signal(SIGPIPE, SIG_DFL);
        if (dup2(out, STDOUT_FILENO) < 0) _exit(2);
        platform::endWhenReaderGone();
        if (write(ready, "r", 1) != 1) _exit(2);
        std::this_thread::sleep_for(10s);
        _exit(3);
    }
    return child;
}

TEST(Reader, AGoneReaderEndsTheProcessAsSigpipeWould) {
    struct Case {
        const char* what;
        bool socket;
        bool full;
    };
    for (const Case& c : {Case{"an empty pipe", false, false}, Case{"a full pipe", false, true},
                          Case{"a socket", true, false}}) {
        int channel[2], ready[2];
        ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, channel) : pipe(channel), 0);
        ASSERT_EQ(pipe(ready), 0);
        if (c.full) {
            // A reader that fell behind: not a byte more fits.
            fcntl(channel[1], F_SETFL, O_NONBLOCK);
            const std::string block(4096, 'x');
            while (write(channel[1], block.data(), block.size()) > 0) {
            }
            fcntl(channel[1], F_SETFL, 0);
        }
        const pid_t child = watchingChild(channel[1], channel[0], ready[1]);
        ASSERT_GT(child, 0);
        close(channel[1]);
        close(ready[1]);
        char said = 0;
        ASSERT_EQ(read(ready[0], &said, 1), 1) << c.what;
        close(ready[0]);
        close(channel[0]);
        const std::optional<int> status = statusWithin(child, 5000ms);
        ASSERT_TRUE(status) << c.what << ": outlived its reader";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << c.what;
    }
}

TEST(Reader, OutputToAFileIsNeverWatched) {
    char path[] = "/tmp/mm-reader-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (dup2(file, STDOUT_FILENO) < 0) _exit(2);
        platform::endWhenReaderGone();
        if (write(ready[1], "r", 1) != 1) _exit(2);
        std::this_thread::sleep_for(200ms);
        _exit(3);
    }
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    const std::optional<int> status = statusWithin(child, 5000ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
    close(ready[0]);
    close(file);
}

}  // namespace

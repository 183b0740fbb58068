// The shipped monitor, started as its users start it, on whatever machine the tests run on: it
// answers --help and --version, stays up quietly otherwise, and ends on SIGTERM or SIGINT or when
// its reader is gone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <optional>
#include <thread>

#include "support/monitor.h"

namespace {

using namespace std::chrono_literals;

TEST(Smoke, RunsQuietlyUntilTerminated) {
    support::Home home;
    support::Monitor monitor;
    // Lines may come, if this machine is in a meeting; the first cycles must pass all the same.
    while (monitor.line(3000ms)) {
    }
    EXPECT_EQ(waitpid(monitor.pid(), nullptr, WNOHANG), 0) << "the monitor ended by itself";
    EXPECT_EQ(monitor.errors(), "");
    int status = 0;
    monitor.terminate(status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(monitor.errors(), "");
}

// The monitor as ended by itself: its status once it has gone, or absent while it runs on.
std::optional<int> endedWithin(support::Monitor& monitor, std::chrono::milliseconds limit) {
    const auto deadline = support::Clock::now() + limit;
    int status = 0;
    while (support::Clock::now() < deadline) {
        if (waitpid(monitor.pid(), &status, WNOHANG) == monitor.pid()) {
            monitor.forget();
            return status;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

struct Option {
    const char* argument;
    const char* startsWith;
    const char* mentions;
};

// A lone --help or --version answers on standard output and ends at once with status 0.
TEST(Smoke, HelpAndVersionAnswerAndEnd) {
    for (const Option& option : {
             Option{"--version", "meeting-monitor " MM_PROJECT_VERSION "\n", ""},
             Option{"--help", "Usage: meeting-monitor [-h | --help | --version]\n", "protocol.md"},
             Option{"-h", "Usage: meeting-monitor [-h | --help | --version]\n", "protocol.md"},
         }) {
        SCOPED_TRACE(option.argument);
        support::Start how;
        how.arguments = {option.argument};
        support::Monitor monitor(how);
        const std::optional<int> status = endedWithin(monitor, 5000ms);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        const std::string said = monitor.rest();
        EXPECT_TRUE(said.starts_with(option.startsWith)) << said;
        EXPECT_NE(said.find(option.mentions), std::string::npos) << said;
        EXPECT_EQ(monitor.errors(), "");
    }
}

// SIGINT, SIGQUIT and SIGTERM end the monitor also when its parent handed them on ignored, as a
// shell does for a background job, or blocked.
TEST(Smoke, InterruptAndTerminateEndItWhateverItInherited) {
    support::Home home;
    // SIGQUIT's own end writes a core file, which nobody here wants.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (const int number : {SIGINT, SIGQUIT, SIGTERM})
        for (const bool blocked : {false, true}) {
            SCOPED_TRACE(std::to_string(number) + (blocked ? ", blocked" : ", ignored"));
            support::Start how;
            how.endingSignalsIgnored = !blocked;
            how.endingSignalsBlocked = blocked;
            support::Monitor monitor(how);
            std::this_thread::sleep_for(500ms);
            kill(monitor.pid(), number);
            const std::optional<int> status = endedWithin(monitor, 3000ms);
            ASSERT_TRUE(status) << "still running";
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << *status;
            EXPECT_EQ(monitor.errors(), "");
        }
}

// A reader that goes away ends the monitor at once by SIGPIPE, as its next line would, on a pipe
// and on a socket, also when the parent ignores SIGPIPE; with no line to write for hours, it would
// otherwise stay behind.
TEST(Smoke, AGoneReaderEndsTheMonitorAtOnce) {
    support::Home home;
    for (const bool socket : {false, true}) {
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(socket ? "socket" : "pipe") +
                         (ignored ? ", SIGPIPE ignored by the parent" : ""));
            support::Start how;
            how.socketOutput = socket;
            how.pipeSignalIgnored = ignored;
            support::Monitor monitor(how);
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(waitpid(monitor.pid(), nullptr, WNOHANG), 0) << "ended while read";
            monitor.closeOutput();
            const auto closed = support::Clock::now();
            const std::optional<int> status = endedWithin(monitor, 3000ms);
            ASSERT_TRUE(status) << "still running with nobody reading";
            EXPECT_LT(support::secondsSince(closed), 1.0);
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << *status;
            EXPECT_EQ(monitor.errors(), "");
        }
    }
}

}  // namespace

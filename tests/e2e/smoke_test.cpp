// The shipped monitor, started as its users start it, on whatever machine the tests run on: it
// stays up, says nothing on standard error, and ends on SIGTERM.
#include <gtest/gtest.h>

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

}  // namespace

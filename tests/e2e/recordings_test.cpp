// Who records decides for a meeting application: the built monitor against a private audio server
// (PulseAudio, and in a second run PipeWire's pulse server), with a running Slack and recordings
// by the test itself (the monitor's reader), by other programs, and by Slack's own helper.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/apps.h"
#include "support/monitor.h"
#include "support/pulse_server.h"
#include "support/stand_in.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::expectEvent;
using support::Monitor;
using support::PulseServer;
using support::secondsSince;

class Recordings : public ::testing::Test {
protected:
    PulseServer audio_;
    support::StandInFolder tool_;

    // Waits until just after the monitor's next tick, so that a line within the next second can
    // only have come from the cycle that a change brought. Ticks fall every 2 s from about 2 s
    // after the start.
    static void justAfterATick(const Monitor& monitor) {
        const double since = secondsSince(monitor.started());
        const double next = 2.0 * (static_cast<int>(since / 2.0) + 1) + 0.3;
        std::this_thread::sleep_for(std::chrono::duration<double>(next - since));
    }
};

// The reader records a Meet meeting; when the tab closes, Slack running beside it is no meeting.
TEST_F(Recordings, TheReadersOwnRecordingMakesNoMeetingOfARunningSlack) {
    auto slack = support::launched("self", "/bin/sleep", support::slackDesktop);
    support::RunningProgram chrome("Google Chrome");
    tool_.write("Google Chrome.url", "https://meet.google.com/abc-defg-hij");
    tool_.write("Google Chrome.title", "Meet - abc-defg-hij");
    Monitor monitor;
    expectEvent(monitor.line(1500ms), "meeting_start", "Google Meet", "url", false);
    auto reader = PulseServer::recorder();
    tool_.write("Google Chrome.url", "https://github.com/");
    tool_.write("Google Chrome.title", "GitHub");
    expectEvent(monitor.line(3000ms), "meeting_end", "Google Meet", "", true);
    EXPECT_EQ(monitor.line(3000ms), std::nullopt) << "no Slack meeting while the reader records";
    EXPECT_EQ(monitor.errors(), "");
}

TEST_F(Recordings, AnotherProgramRecordingBesideSlackIsNoMeeting) {
    auto slack = support::launched("self", "/bin/sleep", support::slackDesktop);
    Monitor monitor;
    auto dictation = PulseServer::recorder();
    EXPECT_EQ(monitor.line(3000ms), std::nullopt);
    EXPECT_EQ(monitor.errors(), "");
}

// While the reader records throughout, so that the device never stops running, Slack's own
// recording starts and ends a meeting, each about half a second after the change.
TEST_F(Recordings, SlacksOwnHelperRecordingStartsAndEndsAMeeting) {
    auto reader = PulseServer::recorder();
    Monitor monitor;
    EXPECT_EQ(monitor.line(1000ms), std::nullopt);
    justAfterATick(monitor);

    auto slack = support::launchedWithRecordingHelper(support::slackDesktop);
    const auto started = Clock::now();
    expectEvent(monitor.line(1500ms), "meeting_start", "Slack", "native+mic", true);
    EXPECT_LT(secondsSince(started), 1.2);
    EXPECT_GE(secondsSince(started), 0.4) << "the change's own cycle, not the first look";

    std::vector<pid_t> helpers;
    ASSERT_TRUE(support::eventually(
        [&] { return !(helpers = support::childrenOf(slack->pid())).empty(); }, 2000ms));
    justAfterATick(monitor);
    kill(helpers.front(), SIGKILL);
    const auto stopped = Clock::now();
    expectEvent(monitor.line(1500ms), "meeting_end", "Slack", "", true);
    EXPECT_LT(secondsSince(stopped), 1.2);
    EXPECT_EQ(monitor.line(2500ms), std::nullopt);
    EXPECT_EQ(monitor.errors(), "");
}

// A client's pid is its own word. One that names another live process, or a program other than
// the one it runs, tells nothing of who records: as where the platform cannot tell, a running
// meeting application may be the one.
TEST_F(Recordings, AClientWhosePidIsALieCountsAsUnknown) {
    auto slack = support::launched("self", "/bin/sleep", support::slackDesktop);
    const std::vector<std::vector<std::string>> lies = {
        {"application.process.id=" + std::to_string(getpid())},
        {"application.process.binary=slack"},
    };
    for (const auto& lie : lies) {
        SCOPED_TRACE(lie.front());
        auto liar = PulseServer::recorder(PulseServer::sourceName, lie);
        Monitor monitor;
        // The recording may connect after the first look; its own cycle follows.
        expectEvent(monitor.line(4000ms), "meeting_start", "Slack", "native+mic", true);
        liar.reset();
        expectEvent(monitor.line(4000ms), "meeting_end", "Slack", "", false);
        EXPECT_EQ(monitor.errors(), "");
    }
}

}  // namespace

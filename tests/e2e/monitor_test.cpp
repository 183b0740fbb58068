// The built monitor as its users run it: real backends, a private audio server, processes standing
// for applications, a stand-in script tool, and its standard output read line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/apps.h"
#include "support/child.h"
#include "support/monitor.h"
#include "support/mozlz4_writer.h"
#include "support/proc_counts.h"
#include "support/pulse_server.h"
#include "support/snss_writer.h"
#include "support/stand_in.h"
namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::expectEvent;
using support::Monitor;
using support::secondsSince;
using support::Start;

class EndToEnd : public ::testing::Test {
protected:
    support::PulseServer audio_;
    support::StandInFolder tool_;

    void fullDiskLeavesNoTornLine(bool appending);
};

TEST_F(EndToEnd, NativeMeetingFollowsTheMicrophoneThroughTheListener) {
    auto zoom = support::launched("self");
    Monitor monitor;
    EXPECT_EQ(monitor.line(2600ms), std::nullopt) << "Zoom with an idle microphone is no meeting";

    // Just after a tick: a line now can only have come through the listener. Zoom records in a
    // process of its own.
    auto mic = support::launchedRecording();
    const auto recordingStarted = Clock::now();
    expectEvent(monitor.line(1500ms), "meeting_start", "Zoom", "native+mic", true);
    EXPECT_LT(secondsSince(recordingStarted), 1.2);
    EXPECT_GE(secondsSince(recordingStarted), 0.4);

    mic.reset();
    const auto recordingStopped = Clock::now();
    expectEvent(monitor.line(1500ms), "meeting_end", "Zoom", "", false);
    EXPECT_LT(secondsSince(recordingStopped), 1.2);
    EXPECT_EQ(monitor.line(2100ms), std::nullopt);
    EXPECT_EQ(monitor.errors(), "");
}

// Zoom as its Debian package installs it: Zoom.desktop, no macOS bundle identifier anywhere.
TEST_F(EndToEnd, ZoomAsLinuxInstallsItIsANativeMeetingWithTheMicrophone) {
    auto zoom = support::launchedRecording(std::string(MM_FIXTURES) + "/Zoom.desktop");
    std::this_thread::sleep_for(300ms);
    Monitor monitor;
    expectEvent(monitor.line(1500ms), "meeting_start", "Zoom", "native+mic", true);
    EXPECT_EQ(monitor.errors(), "");
}

TEST_F(EndToEnd, QuietWithoutAMeetingAndSilentOnStandardError) {
    support::RunningProgram chrome("Google Chrome");
    tool_.write("Google Chrome.url", "https://github.com/, https://www.google.com/search?q=zoom");
    tool_.write("Google Chrome.title", "GitHub, zoom - Google Search");
    Monitor monitor;
    EXPECT_EQ(monitor.line(4500ms), std::nullopt);
    EXPECT_EQ(monitor.errors(), "");
    int status;
    EXPECT_EQ(monitor.terminate(status), "");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST_F(EndToEnd, WithoutAnAudioServerTheMicrophoneIsIdle) {
    audio_.stop();
    auto zoom = support::launched("self");
    Monitor monitor;
    EXPECT_EQ(monitor.line(2500ms), std::nullopt);
    EXPECT_EQ(monitor.errors(), "");
    int status;
    EXPECT_EQ(monitor.terminate(status), "");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "still running";
}

TEST_F(EndToEnd, MeetingGoingOnAtStartIsReportedByTheFirstCycleWhateverTheArguments) {
    auto zoom = support::launchedRecording();
    // The recording client connects before the monitor looks.
    std::this_thread::sleep_for(300ms);
    Start arguments;
    arguments.arguments = {"--help", "-v", "meet.google.com/abc-defg-hij"};
    Monitor monitor(arguments);
    // The first tick comes at 2 s; a loaded machine may take a while to start the monitor.
    expectEvent(monitor.line(1900ms), "meeting_start", "Zoom", "native+mic", true);
    EXPECT_LT(secondsSince(monitor.started()), 1.9) << "before the first tick";
    int status;
    EXPECT_EQ(monitor.terminate(status), "") << "nothing more after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(monitor.errors(), "");
}

// The audio library complains on every attempt to connect when the runtime folder is unusable,
// as after sudo -E; on a small error pipe that nobody reads, that would in time stop the monitor.
TEST_F(EndToEnd, TheAudioLibrarysComplaintsStayOffStandardError) {
    const std::string server = std::getenv("PULSE_SERVER");
    char dir[] = "/tmp/mm-runtime-XXXXXX";
    const std::string others = mkdtemp(dir);
    std::vector<std::string> folders = {"/etc/passwd"};
    if (geteuid() == 0 && chown(others.c_str(), 65534, 65534) == 0) folders.push_back(others);
    support::RunningProgram chrome("Google Chrome");
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        tool_.write("Google Chrome.url", "https://github.com/");
        tool_.write("Google Chrome.title", "GitHub");
        unsetenv("PULSE_SERVER");
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        Start small;
        small.errorPipeSize = 4096;
        Monitor monitor(small);
        setenv("PULSE_SERVER", server.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        std::this_thread::sleep_for(4000ms);
        tool_.write("Google Chrome.url", "https://meet.google.com/abc-defg-hij");
        tool_.write("Google Chrome.title", "Meet - abc-defg-hij");
        expectEvent(monitor.line(3000ms), "meeting_start", "Google Meet", "url", false);
        EXPECT_EQ(monitor.errors(), "");
    }
    std::filesystem::remove(others);
}

// A reader that set its pipe non-blocking and fell behind: the line waits for room, as on a
// blocking pipe, and is not lost.
TEST_F(EndToEnd, AFullNonBlockingPipeLosesNoLine) {
    support::RunningProgram chrome("Google Chrome");
    tool_.write("Google Chrome.url", "https://meet.google.com/abc-defg-hij");
    tool_.write("Google Chrome.title", "Meet - abc-defg-hij");
    Start full;
    full.outputFullNonBlocking = true;
    Monitor monitor(full);
    std::this_thread::sleep_for(3000ms);
    monitor.drainFiller();
    expectEvent(monitor.line(2000ms), "meeting_start", "Google Meet", "url", false);
    tool_.write("Google Chrome.url", "https://github.com/");
    tool_.write("Google Chrome.title", "GitHub");
    expectEvent(monitor.line(3000ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

// Output to a file on a disk with 40 bytes left: no part of a line stays behind, and once there
// is room the line of the state at that moment follows what was there before, whether the file
// was opened to be appended to (">>") or after its parent wrote to it (">", then no byte of the cut
// line may leave a gap).
TEST_F(EndToEnd, AFullDiskLeavesNoTornLine) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        GTEST_SKIP() << "needs a mount namespace of its own";
    for (const bool appending : {true, false}) {
        SCOPED_TRACE(appending ? "appended to" : "written on after its parent's bytes");
        fullDiskLeavesNoTornLine(appending);
    }
}

void EndToEnd::fullDiskLeavesNoTornLine(bool appending) {
    char dir[] = "/tmp/mm-disk-XXXXXX";
    const std::string disk = mkdtemp(dir);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=12k"), 0);
    const std::string lines = disk + "/lines";
    const std::string before(8192 - 40, '#');
    Start toFile;
    toFile.outputFile = lines;
    if (appending) {
        std::ofstream(lines) << before;
    } else {
        toFile.outputWrittenFirst = before;
    }
    std::ofstream(disk + "/spare") << std::string(4096, 's');
    ASSERT_EQ(std::filesystem::file_size(disk + "/spare"), 4096u);

    support::RunningProgram chrome("Google Chrome");
    tool_.write("Google Chrome.url", "https://meet.google.com/abc-defg-hij");
    tool_.write("Google Chrome.title", "Meet - abc-defg-hij");
    Monitor monitor(toFile);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(std::filesystem::file_size(lines), before.size()) << "nothing of the line";
    // The meeting ends while the disk is full; then room is made.
    tool_.write("Google Chrome.url", "https://github.com/");
    tool_.write("Google Chrome.title", "GitHub");
    std::this_thread::sleep_for(2500ms);
    tool_.write("Google Chrome.url", "https://us02web.zoom.us/j/85012345678");
    tool_.write("Google Chrome.title", "Zoom");
    std::filesystem::remove(disk + "/spare");
    ASSERT_TRUE(support::eventually(
        [&] { return std::filesystem::file_size(lines) > before.size(); }, 3000ms));
    std::this_thread::sleep_for(300ms);
    std::ifstream in(lines);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(written.substr(0, before.size()), before);
    expectEvent(written.substr(before.size()), "meeting_start", "Zoom", "url", false);
    EXPECT_EQ(monitor.errors(), "");
    umount2(disk.c_str(), MNT_DETACH);
    std::filesystem::remove(disk);
}

// A real Firefox stored a page's title of 20 million characters: its meeting is still seen, and
// the cycles after it still come.
TEST_F(EndToEnd, AHugeTitleCostsNoCycle) {
    support::Home home;
    const std::string root = home.path() + "/.mozilla/firefox";
    const std::string profile = root + "/k2v9x0aa.default-release";
    std::filesystem::create_directories(profile + "/sessionstore-backups");
    std::ofstream(root + "/profiles.ini") << "[Profile0]\nName=d\nIsRelative=1\n"
                                             "Path=k2v9x0aa.default-release\n";
    support::HeldLock firefox(profile + "/.parentlock");
    std::string title;
    for (int i = 0; i < 20'000'000; ++i) title += "\xc3\xa9";
    const std::string file = profile + "/sessionstore-backups/recovery.jsonlz4";
    auto save = [&](const std::string& url) {
        std::ofstream(file + ".tmp", std::ios::binary)
            << support::mozLz4(R"({"windows":[{"tabs":[{"entries":[{"url":")" + url +
                               R"(","title":")" + title + R"("}],"index":1}],"selected":1}]})");
        std::filesystem::rename(file + ".tmp", file);
    };
    save("https://meet.google.com/abc-defg-hij");
    Monitor monitor;
    // Each save is read once, 40 MB of JSON: under a sanitizer on a busy machine, seconds.
    expectEvent(monitor.line(20000ms), "meeting_start", "Google Meet", "url", false);
    save("https://github.com/");
    expectEvent(monitor.line(20000ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

TEST_F(EndToEnd, BrowserTabMeetingStartsAndEnds) {
    support::RunningProgram chrome("Google Chrome");
    tool_.write("Google Chrome.url",
                "https://github.com/, https://us02web.zoom.us/j/85512345678?pwd=abc");
    tool_.write("Google Chrome.title", "GitHub, Zoom");
    Monitor monitor;
    expectEvent(monitor.line(1500ms), "meeting_start", "Zoom", "url", false);
    tool_.write("Google Chrome.url", "https://github.com/");
    tool_.write("Google Chrome.title", "GitHub");
    expectEvent(monitor.line(3000ms), "meeting_end", "Zoom", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

TEST_F(EndToEnd, AHangingScriptToolCostsTwoSecondsAndTheMonitorGoesOn) {
    support::RunningProgram chrome("Google Chrome");
    tool_.write("hang", "");
    auto zoom = support::launched("self");
    Monitor monitor;
    EXPECT_EQ(monitor.line(2500ms), std::nullopt);
    EXPECT_TRUE(tool_.has("terminated")) << "the script ran into its limit and was ended";

    auto mic = support::launchedRecording();
    // The notification's cycle waits behind a cycle that is stuck in its script for up to 2 s.
    expectEvent(monitor.line(6000ms), "meeting_start", "Zoom", "native+mic", true);
    EXPECT_EQ(monitor.errors(), "");
}

// Started with its standard output closed, the monitor must not let the audio library's own pipe
// take descriptor 1, or event lines would be written into it.
TEST_F(EndToEnd, AClosedStandardOutputIsTheNullDevice) {
    support::RunningProgram chrome("Google Chrome");
    tool_.write("Google Chrome.url", "https://github.com/");
    tool_.write("Google Chrome.title", "GitHub");
    auto zoom = support::launched("self");
    Start closed;
    closed.stdoutClosed = true;
    Monitor monitor(closed);
    ASSERT_TRUE(support::eventually([&] { return !tool_.calls().empty(); }, 1500ms));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(monitor.pid()) + "/fd/1"),
              "/dev/null");

    // Each microphone change still brings its cycle half a second later, seen as a script run;
    // the start goes to the null device on the way. Each change comes just after a tick, so a run
    // within a second can only be the listener's.
    std::unique_ptr<support::Child> mic;
    for (const bool start : {true, false}) {
        const std::size_t beforeTick = tool_.calls().size();
        ASSERT_TRUE(support::eventually([&] { return tool_.calls().size() > beforeTick; }, 2500ms));
        std::this_thread::sleep_for(100ms);  // the tick's title script
        const std::size_t before = tool_.calls().size();
        if (start) {
            mic = support::PulseServer::recorder();
        } else {
            mic.reset();
        }
        const auto changed = Clock::now();
        EXPECT_TRUE(support::eventually([&] { return tool_.calls().size() > before; }, 1500ms));
        EXPECT_LT(secondsSince(changed), 1.0) << (start ? "recording started" : "stopped");
    }
    EXPECT_EQ(monitor.errors(), "");
}

// A parent that ignores SIGCHLD hands that on; the monitor still tells a failed script from a
// good one, so a Zoom link printed by a script that then fails is no meeting.
TEST_F(EndToEnd, AParentIgnoringChildSignalsChangesNoAnswer) {
    support::RunningProgram chrome("Google Chrome");
    tool_.write("Google Chrome.url", "https://us02web.zoom.us/j/85512345678");
    tool_.write("Google Chrome.url.exit", "1");
    tool_.write("Google Chrome.title", "Zoom");
    Start ignoring;
    ignoring.childSignalIgnored = true;
    Monitor monitor(ignoring);
    EXPECT_EQ(monitor.line(2500ms), std::nullopt) << "the URL script failed";
    std::filesystem::remove(tool_.path() + "/Google Chrome.url.exit");
    expectEvent(monitor.line(2500ms), "meeting_start", "Zoom", "url", false);
    EXPECT_EQ(monitor.errors(), "");
}

// A reader that is killed takes its end of the pipe with it: the monitor that it started ends
// within a second, by SIGPIPE, though no meeting changes and no line is due. The test adopts the
// orphan, as init would, to see how it ended.
TEST_F(EndToEnd, AMonitorWhoseParentIsKilledEndsWithinASecond) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(support::cloexecPipe(report), 0);
    const pid_t parent = fork();
    if (parent == 0) {
        // The reader: it starts the monitor on a pipe of its own, says its pid, and waits.
        int out[2];
        if (support::cloexecPipe(out) != 0) _exit(1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* args[] = {const_cast<char*>(MM_MONITOR), nullptr};
        pid_t monitor = -1;
        if (posix_spawn(&monitor, MM_MONITOR, &actions, nullptr, args, environ) != 0) _exit(1);
        close(out[1]);
        if (write(report[1], &monitor, sizeof monitor) != sizeof monitor) _exit(1);
        for (;;) pause();
    }
    close(report[1]);
    pid_t monitor = -1;
    ASSERT_EQ(read(report[0], &monitor, sizeof monitor), static_cast<ssize_t>(sizeof monitor));
    close(report[0]);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(kill(monitor, 0), 0) << "ended while its reader ran";
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    const auto killed = Clock::now();
    int status = 0;
    bool ended = false;
    support::eventually(
        [&] { return ended = ended || waitpid(monitor, &status, WNOHANG) == monitor; }, 3000ms);
    if (!ended) {
        kill(monitor, SIGKILL);
        waitpid(monitor, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(ended) << "the monitor outlived its reader";
    EXPECT_LT(secondsSince(killed), 1.0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

// Asked to explain, the monitor says on standard error, before each line, what decided it: the
// tab's host and browser, or the application's process and the one recording. Unasked, it says
// nothing there (every other test checks that).
TEST_F(EndToEnd, AnExplanationPrecedesEachLineWhenAskedFor) {
    setenv("MEETING_MONITOR_EXPLAIN", "1", 1);
    auto zoom = support::launched("self");
    Monitor monitor;
    unsetenv("MEETING_MONITOR_EXPLAIN");
    EXPECT_EQ(monitor.line(2600ms), std::nullopt);
    EXPECT_EQ(monitor.errors(), "") << "nothing to explain yet";

    auto mic = support::launchedRecording();
    const std::string recorder = std::to_string(mic->pid());
    expectEvent(monitor.line(2500ms), "meeting_start", "Zoom", "native+mic", true);
    const std::string started = monitor.errors();
    // The stand-in for Zoom is the macOS application's desktop entry.
    EXPECT_EQ(started,
              "meeting-monitor: meeting_start \"Zoom\": the application us.zoom.xos (process " +
                  std::to_string(zoom->pid()) + ") runs, recorded by process " + recorder + "\n");

    support::RunningProgram chrome("Google Chrome");
    auto show = [&](const std::string& url, const std::string& title) {
        tool_.write("Google Chrome.url", url);
        tool_.write("Google Chrome.title", title);
    };
    show("https://user@meet.google.com:443/abc-defg-hij?authuser=0", "Meet - abc-defg-hij");
    expectEvent(monitor.line(2500ms), "meeting_start", "Google Meet", "url", true);
    EXPECT_EQ(monitor.errors(),
              "meeting-monitor: meeting_start \"Google Meet\": a tab at meet.google.com in Google "
              "Chrome\n");

    // The microphone first: with the tab gone first, Zoom would be a meeting again for a moment.
    mic.reset();
    show("https://github.com/", "GitHub");
    expectEvent(monitor.line(2500ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(
        monitor.errors(),
        "meeting-monitor: meeting_end \"Google Meet\": no tab shows a meeting, and no meeting "
        "application records (the microphone is idle)\n");
}

// A Chromium profile as the browser leaves it while it runs: its session log, and the lock that
// names the running browser.
TEST_F(EndToEnd, AMeetingInAChromiumSessionFileStartsAndEnds) {
    support::Home home;
    const std::string folder = home.path() + "/.config/chromium";
    const std::string sessions = folder + "/Default/Sessions";
    std::filesystem::create_directories(sessions);
    // The browser runs before it writes: a file older than it would be an earlier run's.
    support::NamedProgram program("chromium");
    support::Child browser(program.path(), {"chromium", "60"});
    const std::string log = sessions + "/Session_13442083654481635";
    std::ofstream(log, std::ios::binary)
        << support::SnssWriter()
               .window(1, 10, "https://github.com/", u"GitHub")
               .tabWindow(1, 11)
               .tabIndex(11, 1)
               .navigation(11, 0, "https://meet.google.com/abc-defg-hij", u"Meet - abc-defg-hij")
               .selectedNavigation(11, 0)
               .selectedTab(1, 1)
               .marker()
               .bytes();
    std::filesystem::create_symlink(support::hostName() + "-" + std::to_string(browser.pid()),
                                    folder + "/SingletonLock");

    Monitor monitor;
    expectEvent(monitor.line(1500ms), "meeting_start", "Google Meet", "url", false);
    // The user goes back to the first tab; the browser appends that.
    support::SnssWriter next;
    next.selectedTab(1, 0);
    std::ofstream(log, std::ios::binary | std::ios::app) << next.bytes().substr(8);
    expectEvent(monitor.line(8000ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

// A Firefox profile as a running Firefox keeps it: listed in profiles.ini, locked, its session
// saved; then saved again with another tab selected.
TEST_F(EndToEnd, AMeetingInAFirefoxSessionFileStartsAndEnds) {
    support::Home home;
    const std::string root = home.path() + "/.mozilla/firefox";
    const std::string profile = root + "/k2v9x0aa.default-release";
    std::filesystem::create_directories(profile + "/sessionstore-backups");
    std::ofstream(root + "/profiles.ini")
        << "[Profile0]\nName=default-release\nIsRelative=1\nPath=k2v9x0aa.default-release\n";
    auto save = [&](int selected) {
        const std::string json =
            R"({"windows":[{"tabs":[{"entries":[{"url":"https://example.com/","title":"Example"}],"index":1},)"
            R"({"entries":[{"url":"https://us02web.zoom.us/wc/85012345678/join","title":"Zoom"}],"index":1}],)"
            R"("selected":)" +
            std::to_string(selected) + "}]}";
        const std::string file = profile + "/sessionstore-backups/recovery.jsonlz4";
        std::ofstream(file + ".tmp", std::ios::binary) << support::mozLz4(json);
        std::filesystem::rename(file + ".tmp", file);
    };
    support::HeldLock firefox(profile + "/.parentlock");
    save(2);
    Monitor monitor;
    expectEvent(monitor.line(1500ms), "meeting_start", "Zoom", "url", false);
    save(1);
    expectEvent(monitor.line(2500ms), "meeting_end", "Zoom", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

}  // namespace

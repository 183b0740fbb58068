// The monitor that looks only at the processes that may have started or ended, beside one that
// walks every process each cycle, in a pid namespace of the test's own with a thousand processes
// and the microphone on: each change must come from both in the same cycle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/apps.h"
#include "support/child.h"
#include "support/monitor.h"
#include "support/mozlz4_writer.h"
#include "support/pulse_server.h"
#include "support/snss_writer.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::expectEvent;
using support::Monitor;
using support::secondsSince;

// The pidfds a process holds: a pidfd's fdinfo names the process it refers to.
int pidfds(pid_t pid) {
    int count = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) count += line.starts_with("Pid:");
    }
    return count;
}

// The same monitor twice: as it runs, and with pidfd_open failing as on a kernel without it, so
// that it walks every process each cycle.
struct Pair {
    Monitor watching;
    Monitor walking{[] {
        support::Start start;
        start.wrapper = {"/usr/bin/strace",
                         "-f",
                         "-qq",
                         "--seccomp-bpf",
                         "-o",
                         "/dev/null",
                         "-e",
                         "trace=pidfd_open",
                         "-e",
                         "inject=pidfd_open:error=ENOSYS"};
        return start;
    }()};

    // Until halfway between the watching monitor's ticks, which come every 2 s from its start.
    void toMidCycle() {
        const auto phase = (Clock::now() - watching.started()) % 2000ms;
        std::this_thread::sleep_for((3000ms - phase) % 2000ms);
    }

    // Both lines, each by the first tick after the change, and so in the same cycle. A change
    // made halfway between ticks is a second before the first and three before the second: a
    // line that comes sooner than that is the first tick's, however long a loaded machine takes
    // over its cycle.
    void expectBoth(const std::string& event, const std::string& app, const std::string& method,
                    const Clock::time_point& changed) {
        for (Monitor* monitor : {&watching, &walking}) {
            SCOPED_TRACE(monitor == &watching ? "watching" : "walking every process");
            expectEvent(monitor->line(2000ms), event, app, method, true);
            EXPECT_LT(secondsSince(changed), 2.9) << "not the first tick's cycle";
        }
    }

    void expectNone(std::chrono::milliseconds limit) {
        const auto line = watching.line(limit);
        EXPECT_EQ(line, std::nullopt);
        EXPECT_EQ(walking.line(0ms), std::nullopt);
    }
};

void inThisNamespace() {
    support::PulseServer audio;
    support::Home home;
    std::vector<std::unique_ptr<support::Child>> sleepers;
    for (int i = 0; i < 1000; ++i) {
        sleepers.push_back(std::make_unique<support::Child>(
            "/bin/sleep", std::vector<std::string>{"sleep", "600"}));
    }
    // The microphone is on throughout, for a client that will not say who it is: then any meeting
    // application that runs counts, and one that ended and were still listed would too.
    const auto recorder =
        support::PulseServer::recorder(audio.sourceName, {"application.process.binary=slack"});
    // A parent that has run long before it starts anything: a shell waiting on a FIFO.
    const std::string fifo = home.path() + "/go";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zoom = support::zoomDesktop;
    support::Child parent(
        "/bin/sh",
        {"sh", "-c",
         "read x < \"$0\"; export GIO_LAUNCHED_DESKTOP_FILE=\"$1\"; sh -c 'export "
         "GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec /bin/sleep 60' & wait",
         fifo, zoom},
        nullptr, "/dev/null");
    std::this_thread::sleep_for(1500ms);

    Pair monitors;
    monitors.expectNone(3000ms);

    SCOPED_TRACE("200 processes that start and end within a cycle");
    monitors.toMidCycle();
    for (int i = 0; i < 200; ++i) {
        pid_t pid = 0;
        char* args[] = {const_cast<char*>("true"), nullptr};
        ASSERT_EQ(posix_spawn(&pid, "/bin/true", nullptr, nullptr, args, environ), 0);
        waitpid(pid, nullptr, 0);
    }
    monitors.expectNone(2500ms);

    {
        SCOPED_TRACE("a stand-in Zoom started and ended");
        monitors.toMidCycle();
        auto meeting = support::launched("self");
        monitors.expectBoth("meeting_start", "Zoom", "native+mic", Clock::now());
        EXPECT_GE(pidfds(monitors.watching.pid()), 1) << "Zoom's end is watched";
        EXPECT_EQ(pidfds(monitors.walking.pid()), 0);
        // A cycle more, so that the listing has seen it settled and no longer reads it.
        monitors.expectNone(2000ms);
        monitors.toMidCycle();
        meeting.reset();
        monitors.expectBoth("meeting_end", "Zoom", "", Clock::now());
    }
    {
        SCOPED_TRACE("a browser started and ended");
        const std::string root = home.path() + "/.mozilla/firefox";
        const std::string profile = root + "/x1.default-release";
        std::filesystem::create_directories(profile + "/sessionstore-backups");
        std::ofstream(root + "/profiles.ini")
            << "[Profile0]\nName=d\nIsRelative=1\nPath=x1.default-release\n";
        monitors.toMidCycle();
        const auto started = Clock::now();
        support::HeldLock firefox(profile + "/.parentlock");
        std::ofstream(profile + "/sessionstore-backups/recovery.jsonlz4", std::ios::binary)
            << support::mozLz4(R"({"windows":[{"tabs":[{"entries":[{"url":)"
                               R"("https://meet.google.com/abc-defg-hij","title":"Meet"}],)"
                               R"("index":1}],"selected":1}]})");
        monitors.expectBoth("meeting_start", "Google Meet", "url", started);
        monitors.toMidCycle();
        firefox.release();
        monitors.expectBoth("meeting_end", "Google Meet", "", Clock::now());
    }
    {
        SCOPED_TRACE("a Firefox whose lock passes to another that started after its last save");
        const std::string profile = home.path() + "/.mozilla/firefox/x1.default-release";
        support::HeldLock first(profile + "/.parentlock");
        std::ofstream(profile + "/sessionstore-backups/recovery.jsonlz4", std::ios::binary)
            << support::mozLz4(R"({"windows":[{"tabs":[{"entries":[{"url":)"
                               R"("https://meet.google.com/abc-defg-hij","title":"Meet"}],)"
                               R"("index":1}],"selected":1}]})");
        monitors.expectBoth("meeting_start", "Google Meet", "url", Clock::now());
        monitors.expectNone(2000ms);
        monitors.toMidCycle();
        const auto replaced = Clock::now();
        first.release();
        support::HeldLock second(profile + "/.parentlock");
        monitors.expectBoth("meeting_end", "Google Meet", "", replaced);
    }
    {
        SCOPED_TRACE("a Chrome folder that appears while the monitors run, and its browser killed");
        support::NamedProgram program("chrome");
        auto chrome = std::make_unique<support::Child>(program.path(),
                                                       std::vector<std::string>{"chrome", "60"});
        std::this_thread::sleep_for(100ms);  // the browser runs before it writes
        const std::string staged = home.path() + "/staged-chrome";
        std::filesystem::create_directories(staged + "/Default/Sessions");
        std::ofstream(staged + "/Default/Sessions/Session_13442083654481635", std::ios::binary)
            << support::SnssWriter()
                   .window(1, 10, "https://meet.google.com/abc-defg-hij", u"Meet - abc-defg-hij")
                   .marker()
                   .bytes();
        std::filesystem::create_symlink(support::hostName() + "-" + std::to_string(chrome->pid()),
                                        staged + "/SingletonLock");
        // Two cycles with the browser running and no folder of its, so that the folder's absence
        // is what both monitors knew.
        monitors.expectNone(4000ms);
        monitors.toMidCycle();
        const auto appeared = Clock::now();
        std::filesystem::rename(staged, home.path() + "/.config/google-chrome");
        monitors.expectBoth("meeting_start", "Google Meet", "url", appeared);
        monitors.expectNone(2000ms);
        monitors.toMidCycle();
        const auto killed = Clock::now();
        chrome.reset();
        monitors.expectBoth("meeting_end", "Google Meet", "", killed);
    }
    {
        SCOPED_TRACE("a process forked by a long-running parent");
        monitors.toMidCycle();
        const auto forked = Clock::now();
        std::ofstream(fifo) << "\n";
        monitors.expectBoth("meeting_start", "Zoom", "native+mic", forked);
        monitors.expectNone(2000ms);
        monitors.toMidCycle();
        const auto ended = Clock::now();
        for (const pid_t child : support::childrenOf(parent.pid())) kill(child, SIGKILL);
        monitors.expectBoth("meeting_end", "Zoom", "", ended);
    }
    EXPECT_EQ(monitors.watching.errors(), "");
    EXPECT_EQ(monitors.walking.errors(), "");
}

// The test runs as the first process of a pid namespace of its own, with a /proc of its own, so
// that only its processes come and go: ctest starts it so where the machine allows.
TEST(ListingExactness, EachChangeComesInTheCycleThatAWalkOfEveryProcessGivesIt) {
    if (getpid() != 1)
        GTEST_SKIP() << "needs a pid namespace of its own, which tests/support/own_pids gives "
                        "where the machine allows";
    inThisNamespace();
}

}  // namespace

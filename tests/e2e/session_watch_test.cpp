// Session files written while the built monitor runs: each change is read a fraction of a second
// after the write rather than at the next tick, however the browser writes it, and with no watch
// to be had the tick still reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "support/apps.h"
#include "support/child.h"
#include "support/monitor.h"
#include "support/mozlz4_writer.h"
#include "support/proc_counts.h"
#include "support/pulse_server.h"
#include "support/snss_writer.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::expectEvent;
using support::Monitor;
using support::secondsSince;

// One window with an example tab and a meeting tab; the meeting is on while its tab is selected.
std::string chromiumLog(bool meeting) {
    return support::SnssWriter()
        .window(1, 10, "https://github.com/", u"GitHub")
        .tabWindow(1, 11)
        .tabIndex(11, 1)
        .navigation(11, 0, "https://meet.google.com/abc-defg-hij", u"Meet - abc-defg-hij")
        .selectedNavigation(11, 0)
        .selectedTab(1, meeting ? 1 : 0)
        .marker()
        .bytes();
}

// What the browser appends when the user picks the other tab.
std::string chromiumSelection(bool meeting) {
    support::SnssWriter next;
    next.selectedTab(1, meeting ? 1 : 0);
    return next.bytes().substr(8);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A Chromium-family browser as the monitor sees one: a process of that name holding the user-data
// folder's lock.
class RunningChromium {
public:
    explicit RunningChromium(const std::string& folder)
        : program_("chromium"), child_(program_.path(), {"chromium", "120"}) {
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(support::hostName() + "-" + std::to_string(child_.pid()),
                                        folder + "/SingletonLock");
    }
    void stop() { child_.stop(); }

private:
    support::NamedProgram program_;
    support::Child child_;
};

// The profiles that a row's browser writes, below a home of the test's own.
struct Scene {
    support::Home home;
    std::string chromium = home.path() + "/.config/chromium";
    std::string firefoxRoot = home.path() + "/.mozilla/firefox";
    std::unique_ptr<RunningChromium> browser;
    std::unique_ptr<support::HeldLock> firefox;
    int written = 0;

    std::string sessions(const std::string& profile) const {
        return chromium + "/" + profile + "/Sessions";
    }
    std::string log(const std::string& profile) const {
        return sessions(profile) + "/Session_13442083654481635";
    }
    // A profile whose browser has written its first file, with no meeting in it.
    void startChromiumProfile(const std::string& profile) {
        std::filesystem::create_directories(sessions(profile));
        if (!browser) browser = std::make_unique<RunningChromium>(chromium);
        writeFile(log(profile), chromiumLog(false));
    }
    std::string firefoxProfile() const { return firefoxRoot + "/k2v9x0aa.default-release"; }
    // Firefox writes the whole session anew and renames it into place.
    void saveFirefox(bool meeting) {
        const std::string json =
            R"({"windows":[{"tabs":[{"entries":[{"url":"https://example.com/","title":"Example"}],"index":1},)"
            R"({"entries":[{"url":"https://meet.google.com/abc-defg-hij","title":"Meet"}],"index":1}],)"
            R"("selected":)" +
            std::to_string(meeting ? 2 : 1) + "}]}";
        const std::string file = firefoxProfile() + "/sessionstore-backups/recovery.jsonlz4";
        writeFile(file + ".tmp", support::mozLz4(json));
        if (std::filesystem::exists(file))
            std::filesystem::rename(file,
                                    firefoxProfile() + "/sessionstore-backups/recovery.baklz4");
        std::filesystem::rename(file + ".tmp", file);
    }
    void startFirefox() {
        std::filesystem::create_directories(firefoxProfile() + "/sessionstore-backups");
        std::ofstream(firefoxRoot + "/profiles.ini")
            << "[Profile0]\nName=default-release\nIsRelative=1\nPath=k2v9x0aa.default-release\n";
        firefox = std::make_unique<support::HeldLock>(firefoxProfile() + "/.parentlock");
        saveFirefox(false);
    }
};

// How a browser writes the change that starts or ends a meeting.
struct Writer {
    const char* name;
    std::function<void(Scene&)> before;   // before the monitor starts
    std::function<void(Scene&)> started;  // once it runs, found by the next tick
    std::function<void(Scene&, bool meeting)> write;
};

const Writer writers[] = {
    {"a Chromium log appended to", [](Scene& s) { s.startChromiumProfile("Default"); }, nullptr,
     [](Scene& s, bool meeting) { append(s.log("Default"), chromiumSelection(meeting)); }},
    {"a new Session_<n> file", [](Scene& s) { s.startChromiumProfile("Default"); }, nullptr,
     [](Scene& s, bool meeting) {
         writeFile(
             s.sessions("Default") + "/Session_1344208365448170" + std::to_string(++s.written),
             chromiumLog(meeting));
     }},
    {"a Firefox recovery file renamed into place", [](Scene& s) { s.startFirefox(); }, nullptr,
     [](Scene& s, bool meeting) { s.saveFirefox(meeting); }},
    {"a second profile starting while the first is watched",
     [](Scene& s) { s.startChromiumProfile("Default"); },
     [](Scene& s) { s.startChromiumProfile("Profile 1"); },
     [](Scene& s, bool meeting) { append(s.log("Profile 1"), chromiumSelection(meeting)); }},
};

// The folders that the process watches through inotify; absent when it has no instance.
std::optional<int> inotifyWatches(pid_t pid) {
    std::optional<int> watches;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string() != "anon_inode:inotify")
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        watches = watches.value_or(0);
        for (std::string line; std::getline(info, line);)
            watches = *watches + line.starts_with("inotify wd:");
    }
    return watches;
}

// User and system CPU time of the process so far.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), {}};
    const auto name = stat.rfind(')');
    if (name == std::string::npos || name + 2 > stat.size()) return 0;
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The monitor among the children of a process that runs it, such as a tracer, which may also
// start children of its own for a moment.
pid_t monitorBelow(pid_t pid) {
    pid_t found = -1;
    support::eventually(
        [&] {
            for (const pid_t child : support::childrenOf(pid)) {
                std::error_code error;
                const auto exe =
                    std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
                if (exe == MM_MONITOR) found = child;
            }
            return found > 0;
        },
        5000ms);
    return found;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class SessionWatch : public ::testing::Test {
protected:
    support::PulseServer audio_;
};

// Each change lands at a random point between two ticks, and its line comes soon after the write
// all the same. Without a watch only about one change in four would.
TEST_F(SessionWatch, EachWriteIsReadWithinAFractionOfASecond) {
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(200, 1900);
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        Scene scene;
        writer.before(scene);
        Monitor monitor;
        if (writer.started) {
            std::this_thread::sleep_for(300ms);
            writer.started(scene);
            EXPECT_EQ(monitor.line(2500ms), std::nullopt) << "found at a tick, with no meeting";
        }
        std::vector<double> delays;
        for (const bool meeting : {true, false, true, false}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const auto written = Clock::now();
            writer.write(scene, meeting);
            const auto line = monitor.line(3000ms);
            delays.push_back(secondsSince(written));
            expectEvent(line, meeting ? "meeting_start" : "meeting_end", "Google Meet",
                        meeting ? "url" : "", false);
            // About 0.2 s; the rest is room for a loaded machine. A tick alone would come within
            // this less than half the time.
            EXPECT_LT(delays.back(), 0.75);
        }
        std::fprintf(stderr, "%s: write to line %.3f s median, %.3f s at most\n", writer.name,
                     median(delays), *std::max_element(delays.begin(), delays.end()));
        EXPECT_EQ(monitor.errors(), "");
    }
}

// A program appends to a watched log every millisecond for 5 s, changing nothing that shows. The
// monitor reads the log at a few cycles a second, each of which opens it, and stays light; once the
// writing stops, a change is read as soon as ever.
TEST_F(SessionWatch, AFloodOfWritesCostsAFewCyclesASecond) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
    Scene scene;
    scene.startChromiumProfile("Default");
    const std::string trace = scene.home.path() + "/opens";
    support::Start traced;
    traced.wrapper = {"/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=openat", "-e",
                      "signal=none",     "-o", trace};
    Monitor monitor(traced);
    const pid_t monitored = monitorBelow(monitor.pid());
    ASSERT_GT(monitored, 0);
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(kill(monitored, 0), 0) << "the traced monitor ended: " << monitor.errors();
    const auto opens = [&] {
        std::ifstream in(trace);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find(scene.log("Default")) != std::string::npos;
        return count;
    };
    const int before = opens();
    const double cpuBefore = cpuSeconds(monitored);
    const auto begin = Clock::now();
    const std::string same = chromiumSelection(false);
    for (auto next = begin; next < begin + 5s; next += 1ms) {
        append(scene.log("Default"), same);
        std::this_thread::sleep_until(next);
    }
    const double flooded = secondsSince(begin);
    const double cpu = cpuSeconds(monitored) - cpuBefore;
    std::this_thread::sleep_for(600ms);
    const int cycles = opens() - before;
    std::fprintf(stderr, "%d cycles read the log in %.1f s of writes; %.1f %% of a core\n", cycles,
                 flooded, 100 * cpu / flooded);
    // Two a second from the watch, one every 2 s from the tick, and the one after the end. A
    // loaded machine may run fewer, late; but the ticks alone would read it once every 2 s.
    EXPECT_LE(cycles, static_cast<int>(flooded * 2.5) + 3);
    EXPECT_GE(cycles, static_cast<int>(flooded * 1.0)) << "the writes are read all along";
    // Well below that even in a sanitizer's build; a cycle per write would take a whole core.
    EXPECT_LT(cpu / flooded, 0.25);
    EXPECT_EQ(monitor.line(0ms), std::nullopt);
    const auto written = Clock::now();
    append(scene.log("Default"), chromiumSelection(true));
    expectEvent(monitor.line(3000ms), "meeting_start", "Google Meet", "url", false);
    std::fprintf(stderr, "then a change read in %.3f s\n", secondsSince(written));
    EXPECT_LT(secondsSince(written), 0.75);
}

// Past the cap the others are read at the tick, and every watch goes with the browser.
TEST_F(SessionWatch, BeyondTheCapProfilesAreReadAtTheTickAndWatchesEndWithTheBrowser) {
    Scene scene;
    scene.startChromiumProfile("Default");
    for (int n = 1; n < 70; ++n) scene.startChromiumProfile("Profile " + std::to_string(n));
    Monitor monitor;
    ASSERT_TRUE(support::eventually([&] { return inotifyWatches(monitor.pid()) == 64; }, 3000ms))
        << "watches: " << inotifyWatches(monitor.pid()).value_or(-1);
    // The last in the order in which profiles are listed is among those past the cap.
    for (const bool meeting : {true, false}) {
        append(scene.log("Profile 9"), chromiumSelection(meeting));
        expectEvent(monitor.line(2600ms), meeting ? "meeting_start" : "meeting_end", "Google Meet",
                    meeting ? "url" : "", false);
    }
    scene.browser->stop();
    EXPECT_TRUE(support::eventually([&] { return inotifyWatches(monitor.pid()) == 0; }, 3000ms))
        << "watches: " << inotifyWatches(monitor.pid()).value_or(-1);
    EXPECT_EQ(monitor.errors(), "");
}

// The system allows no inotify instance, or no watch, for the monitor's user namespace: nothing
// is said, and the tick reads every change.
TEST_F(SessionWatch, WithoutWatchesTheTickReadsEveryChange) {
    if (!support::unshareWorks({"-U", "-r"}))
        GTEST_SKIP() << "needs a user namespace of its own, which this machine does not give";
    for (const char* limit : {"max_inotify_instances", "max_inotify_watches"}) {
        SCOPED_TRACE(limit);
        Scene scene;
        scene.startChromiumProfile("Default");
        support::Start limited;
        limited.wrapper = {"/usr/bin/unshare",
                           "-U",
                           "-r",
                           "/bin/sh",
                           "-c",
                           std::string("echo 0 > /proc/sys/user/") + limit + " && exec \"$0\""};
        Monitor monitor(limited);
        std::this_thread::sleep_for(300ms);
        for (const bool meeting : {true, false}) {
            append(scene.log("Default"), chromiumSelection(meeting));
            expectEvent(monitor.line(2600ms), meeting ? "meeting_start" : "meeting_end",
                        "Google Meet", meeting ? "url" : "", false);
        }
        EXPECT_EQ(inotifyWatches(monitor.pid()).value_or(0), 0);
        EXPECT_EQ(monitor.errors(), "");
    }
}

}  // namespace

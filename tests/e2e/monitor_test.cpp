// The built monitor as its users run it: real backends, a private audio server, processes standing
// for applications, a stand-in script tool, and its standard output read line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/apps.h"
#include "support/child.h"
#include "support/proc_counts.h"
#include "support/pulse_server.h"
#include "support/snss_writer.h"
#include "support/stand_in.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How a parent may start the monitor besides the usual way.
struct Start {
    std::vector<std::string> arguments;
    bool stdoutClosed = false;
    bool childSignalIgnored = false;  // SIGCHLD set to be ignored, which a child inherits
};

// The monitor with its two output streams on pipes.
class Monitor {
public:
    explicit Monitor(const Start& how = {}) {
        int out[2], err[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (how.stdoutClosed) {
            posix_spawn_file_actions_addclose(&actions, 1);
        } else {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        }
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> argv = {MM_MONITOR};
        argv.insert(argv.end(), how.arguments.begin(), how.arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (how.childSignalIgnored) signal(SIGCHLD, SIG_IGN);
        EXPECT_EQ(posix_spawn(&pid_, MM_MONITOR, &actions, nullptr, args.data(), environ), 0);
        if (how.childSignalIgnored) signal(SIGCHLD, SIG_DFL);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        fcntl(err_, F_SETFL, O_NONBLOCK);
        started_ = Clock::now();
    }
    ~Monitor() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    Clock::time_point started() const { return started_; }
    pid_t pid() const { return pid_; }

    // The next whole line, or absent when none came in time.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string text = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return text;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string errors() {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = read(err_, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

    // SIGTERM, then whatever it still wrote before its output closed.
    std::string terminate(int& status) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        std::string rest = buffer_;
        char chunk[4096];
        for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;)
            rest.append(chunk, static_cast<std::size_t>(n));
        return rest;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string buffer_;
    Clock::time_point started_;
};

void expectEvent(const std::optional<std::string>& line, const std::string& event,
                 const std::string& app, const std::string& method, bool mic) {
    ASSERT_TRUE(line) << "expected a " << event << " line";
    ASSERT_EQ(line->back(), '\n');
    const auto json = nlohmann::json::parse(line->substr(0, line->size() - 1));
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json.at("event"), event);
    EXPECT_EQ(json.at("detected"), event == "meeting_start");
    EXPECT_EQ(json.at("app"), app);
    EXPECT_EQ(json.at("method"), method);
    EXPECT_EQ(json.at("micActive"), mic);
}

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class EndToEnd : public ::testing::Test {
protected:
    support::PulseServer audio_;
    support::StandInFolder tool_;
};

TEST_F(EndToEnd, NativeMeetingFollowsTheMicrophoneThroughTheListener) {
    auto zoom = support::launched("self");
    Monitor monitor;
    EXPECT_EQ(monitor.line(2600ms), std::nullopt) << "Zoom with an idle microphone is no meeting";

    // Just after a tick: a line now can only have come through the listener.
    auto mic = support::PulseServer::recorder();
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
    auto zoom = support::launched("self", "/bin/sleep", std::string(MM_FIXTURES) + "/Zoom.desktop");
    auto mic = support::PulseServer::recorder();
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
    auto zoom = support::launched("self");
    auto mic = support::PulseServer::recorder();
    // The recording client connects before the monitor looks.
    std::this_thread::sleep_for(300ms);
    Monitor monitor({{"--help", "-v", "meet.google.com/abc-defg-hij"}});
    expectEvent(monitor.line(1500ms), "meeting_start", "Zoom", "native+mic", true);
    EXPECT_LT(secondsSince(monitor.started()), 1.5) << "before the first tick";
    int status;
    EXPECT_EQ(monitor.terminate(status), "") << "nothing more after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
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

    auto mic = support::PulseServer::recorder();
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

// A home folder of the test's own, for the monitor to find browser profiles in.
class Home {
public:
    Home() {
        char dir[] = "/tmp/mm-home-XXXXXX";
        path_ = mkdtemp(dir);
        const char* before = std::getenv("HOME");
        if (before) before_ = before;
        ::setenv("HOME", path_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~Home() {
        if (before_) {
            ::setenv("HOME", before_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> before_;
};

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A Chromium profile as the browser leaves it while it runs: its session log, and the lock that
// names the running browser.
TEST_F(EndToEnd, AMeetingInAChromiumSessionFileStartsAndEnds) {
    Home home;
    const std::string folder = home.path() + "/.config/chromium";
    const std::string sessions = folder + "/Default/Sessions";
    std::filesystem::create_directories(sessions);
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
    support::NamedProgram program("chromium");
    support::Child browser(program.path(), {"chromium", "60"});
    std::filesystem::create_symlink(hostName() + "-" + std::to_string(browser.pid()),
                                    folder + "/SingletonLock");

    Monitor monitor;
    expectEvent(monitor.line(1500ms), "meeting_start", "Google Meet", "url", false);
    // The user goes back to the first tab; the browser appends that.
    support::SnssWriter next;
    next.selectedTab(1, 0);
    std::ofstream(log, std::ios::binary | std::ios::app) << next.bytes().substr(8);
    expectEvent(monitor.line(2500ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

// The real browser, as Debian ships it, writing its real files: started on a Meet meeting under a
// virtual display with no network, and then ended.
TEST_F(EndToEnd, TheRealChromiumOnAMeetMeeting) {
    if (access("/usr/bin/chromium", X_OK) != 0 || access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "needs chromium and Xvfb";
    Home home;
    int displayPipe[2];
    ASSERT_EQ(pipe2(displayPipe, O_CLOEXEC), 0);
    const std::string displayFd = std::to_string(displayPipe[1]);
    fcntl(displayPipe[1], F_SETFD, 0);
    support::Child xvfb(
        "/usr/bin/Xvfb",
        {"Xvfb", "-displayfd", displayFd, "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
        nullptr, "/dev/null");
    close(displayPipe[1]);
    char number[16] = {};
    pollfd ready{displayPipe[0], POLLIN, 0};
    ASSERT_GT(poll(&ready, 1, 10000), 0) << "Xvfb did not start";
    ASSERT_GT(read(displayPipe[0], number, sizeof number - 1), 0);
    close(displayPipe[0]);
    const std::string display = ":" + std::string(number, strcspn(number, "\n"));

    // In a process group of its own, so that all of the browser's processes end with it.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    std::vector<char*> vars;
    for (auto& v : env) vars.push_back(v.data());
    vars.push_back(nullptr);
    std::vector<std::string> argv = {"chromium",
                                     "--no-sandbox",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--password-store=basic",
                                     "--disable-gpu",
                                     "https://meet.google.com/abc-defg-hij"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t browser = -1;
    ASSERT_EQ(
        posix_spawn(&browser, "/usr/bin/chromium", &actions, &attributes, args.data(), vars.data()),
        0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    Monitor monitor;
    expectEvent(monitor.line(30000ms), "meeting_start", "Google Meet", "url", false);
    kill(-browser, SIGTERM);
    expectEvent(monitor.line(10000ms), "meeting_end", "Google Meet", "", false);
    kill(-browser, SIGKILL);
    while (waitpid(browser, nullptr, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(monitor.errors(), "");
}

}  // namespace

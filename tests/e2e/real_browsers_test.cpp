// The browsers as Debian ships them, writing their real session files under a virtual display with
// no network, read by the built monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/child.h"
#include "support/monitor.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using support::expectEvent;
using support::Monitor;

// A virtual display, a home of the test's own, and the browser in a process group of its own, so
// that all of its processes end with it.
class RealBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "needs Xvfb";
        int displayPipe[2];
        ASSERT_EQ(pipe2(displayPipe, O_CLOEXEC), 0);
        fcntl(displayPipe[1], F_SETFD, 0);
        xvfb_ = std::make_unique<support::Child>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(displayPipe[1]),
                                     "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
            nullptr, (home_.path() + "/xvfb.log").c_str());
        close(displayPipe[1]);
        // The server writes the number and its newline in two writes and ends if the second
        // finds the pipe closed, so the pipe stays open until the newline has come.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (number.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{displayPipe[0], POLLIN, 0};
            char chunk[16];
            ssize_t got = 0;
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(displayPipe[0], chunk, sizeof chunk)) <= 0) {
                break;
            }
            number.append(chunk, static_cast<size_t>(got));
        }
        close(displayPipe[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    void TearDown() override { stop(SIGKILL); }

    void start(const std::string& path, std::vector<std::string> argv) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.push_back("DISPLAY=" + display_);
        std::vector<char*> vars, args;
        for (auto& v : env) vars.push_back(v.data());
        vars.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log().c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        EXPECT_EQ(
            posix_spawn(&browser_, path.c_str(), &actions, &attributes, args.data(), vars.data()),
            0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    void stop(int signal) {
        if (browser_ <= 0) return;
        kill(-browser_, signal);
        if (signal == SIGKILL) {
            while (waitpid(browser_, nullptr, 0) < 0 && errno == EINTR) {
            }
            browser_ = -1;
        }
    }

    // Where the browser's own output goes, kept for a failure's message.
    std::string log() const { return home_.path() + "/browser.log"; }

    // What the home holds below folder, and the end of what Xvfb and the browser said, for a
    // failure's message.
    std::string failureReport(const std::string& folder) const {
        std::error_code error;
        std::string seen;
        for (auto it = std::filesystem::recursive_directory_iterator(home_.path() + folder, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it.depth() <= 2) seen += it->path().string().substr(home_.path().size()) + " ";
        }
        const auto tail = [](const std::string& path) {
            std::ifstream in(path);
            const std::string said{std::istreambuf_iterator<char>(in), {}};
            return said.substr(said.size() - std::min<size_t>(said.size(), 4000));
        };
        return seen + "\nxvfb said:\n" + tail(home_.path() + "/xvfb.log") +
               "\nthe browser said:\n" + tail(log());
    }

    support::PulseServer audio_;
    support::Home home_;
    std::unique_ptr<support::Child> xvfb_;
    std::string display_;
    pid_t browser_ = -1;
};

TEST_F(RealBrowser, ChromiumOnAMeetMeeting) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs chromium";
    start("/usr/bin/chromium",
          {"chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
           "--password-store=basic", "--disable-gpu", "https://meet.google.com/abc-defg-hij"});
    Monitor monitor;
    // The browser saves its first session within seconds, later on a busy machine.
    const auto started = monitor.line(60000ms);
    if (!started) ADD_FAILURE() << failureReport("/.config/chromium");
    expectEvent(started, "meeting_start", "Google Meet", "url", false);
    stop(SIGTERM);
    expectEvent(monitor.line(10000ms), "meeting_end", "Google Meet", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

TEST_F(RealBrowser, FirefoxOnAZoomMeeting) {
    if (access("/usr/bin/firefox-esr", X_OK) != 0) GTEST_SKIP() << "needs firefox-esr";
    // A profile made beforehand and named in profiles.ini, as the profile manager leaves it, so
    // that the browser need not make one at start-up: on a fresh machine that sometimes took past
    // the test's time or ended the browser. The browser saves its session every second instead of
    // every 15, which changes when it writes, not what.
    const std::string root = home_.path() + "/.mozilla/firefox";
    const std::string profile = root + "/meeting.test";
    std::filesystem::create_directories(profile);
    std::ofstream(root + "/profiles.ini") << "[Profile0]\nName=test\nIsRelative=1\n"
                                             "Path=meeting.test\nDefault=1\n\n"
                                             "[General]\nStartWithLastProfile=1\nVersion=2\n";
    std::ofstream(profile + "/user.js") << "user_pref(\"browser.sessionstore.interval\", 1000);\n"
                                           "user_pref(\"browser.shell.checkDefaultBrowser\", "
                                           "false);\n";
    auto launch = [&] {
        start("/usr/bin/firefox-esr", {"firefox-esr", "--no-remote", "-profile", profile,
                                       "https://us02web.zoom.us/j/85012345678"});
    };
    launch();
    Monitor monitor;
    auto started = monitor.line(60000ms);
    // A browser that ended at start-up is given one more try.
    int status = 0;
    if (!started && waitpid(browser_, &status, WNOHANG) == browser_) {
        std::ofstream(log(), std::ios::app) << "\n[ended with status " << status << "]\n";
        kill(-browser_, SIGKILL);
        launch();
        started = monitor.line(60000ms);
    }
    if (!started) ADD_FAILURE() << failureReport("/.mozilla");
    expectEvent(started, "meeting_start", "Zoom", "url", false);
    stop(SIGTERM);
    expectEvent(monitor.line(10000ms), "meeting_end", "Zoom", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

}  // namespace

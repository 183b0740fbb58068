// The browsers as Debian ships them, writing their real session files under a virtual display with
// no network, read by the built monitor.
#include <gtest/gtest.h>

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
            nullptr, "/dev/null");
        close(displayPipe[1]);
        char number[16] = {};
        pollfd ready{displayPipe[0], POLLIN, 0};
        const bool started =
            poll(&ready, 1, 10000) > 0 && read(displayPipe[0], number, sizeof number - 1) > 0;
        close(displayPipe[0]);
        ASSERT_TRUE(started) << "Xvfb did not start";
        display_ = ":" + std::string(number, strcspn(number, "\n"));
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
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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

    // What the home holds below folder, for a failure's message.
    std::string listing(const std::string& folder) const {
        std::error_code error;
        std::string seen;
        for (auto it = std::filesystem::recursive_directory_iterator(home_.path() + folder, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it.depth() <= 2) seen += it->path().string().substr(home_.path().size()) + " ";
        }
        return seen;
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
    if (!started) ADD_FAILURE() << listing("/.config/chromium");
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
    if (!started && waitpid(browser_, nullptr, WNOHANG) == browser_) {
        kill(-browser_, SIGKILL);
        launch();
        started = monitor.line(60000ms);
    }
    if (!started) ADD_FAILURE() << listing("/.mozilla");
    expectEvent(started, "meeting_start", "Zoom", "url", false);
    stop(SIGTERM);
    expectEvent(monitor.line(10000ms), "meeting_end", "Zoom", "", false);
    EXPECT_EQ(monitor.errors(), "");
}

}  // namespace

// Debian's Chromium writing its real session files, read by the built monitor.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/child.h"
#include "support/monitor.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using support::expectEvent;
using support::Monitor;

// The real browser, as Debian ships it, writing its real files: started on a Meet meeting under a
// virtual display with no network, and then ended.
TEST(RealBrowser, ChromiumOnAMeetMeeting) {
    support::PulseServer audio;
    if (access("/usr/bin/chromium", X_OK) != 0 || access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "needs chromium and Xvfb";
    support::Home home;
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
    // The browser saves its first session within seconds, later on a busy machine.
    const auto started = monitor.line(60000ms);
    if (!started) {
        const std::string folder = home.path() + "/.config/chromium";
        std::error_code error;
        std::string seen;
        for (const auto& entry :
             std::filesystem::directory_iterator(folder + "/Default/Sessions", error))
            seen += entry.path().filename().string() + " ";
        ADD_FAILURE() << "sessions: " << seen << "; lock: "
                      << std::filesystem::read_symlink(folder + "/SingletonLock", error);
    }
    expectEvent(started, "meeting_start", "Google Meet", "url", false);
    kill(-browser, SIGTERM);
    expectEvent(monitor.line(10000ms), "meeting_end", "Google Meet", "", false);
    kill(-browser, SIGKILL);
    while (waitpid(browser, nullptr, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(monitor.errors(), "");
}

}  // namespace

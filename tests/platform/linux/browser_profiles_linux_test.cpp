// Which Chromium-family folders the Linux backend counts as in use, with real lock links and
// processes.
#include "platform/browser_profiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/linux/browser_profiles_linux.h"
#include "support/apps.h"
#include "support/proc_counts.h"

namespace {

namespace fs = std::filesystem;

// A home folder of the test's own, with the XDG config folder at its default place in it.
std::string freshHome() {
    char dir[] = "/tmp/mm-home-XXXXXX";
    const std::string home = mkdtemp(dir);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    return home;
}

std::string host() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(BrowserProfilesLinux, AFolderIsInUseWhileItsBrowserRuns) {
    const std::string home = freshHome();
    const std::string chromium = home + "/.config/chromium";
    const std::string flatpak = home + "/.var/app/com.google.Chrome/config/google-chrome";
    fs::create_directories(chromium);
    fs::create_directories(flatpak);

    support::NamedProgram program("chromium");
    support::Child browser(program.path(), {"chromium", "30"});
    support::Child ended(program.path(), {"chromium", "0"});  // a zombie until the test ends
    support::NamedProgram otherProgram("mm-not-a-browser");
    support::Child other(otherProgram.path(), {"mm-not-a-browser", "30"});
    // What the listing shows: a browser's main process on the host, or its flatpak.
    const platform::Listing hostBrowser{0, {}, {"chrome"}, {}};
    const platform::Listing flatpakRunning{0, {{"Google Chrome", "com.google.Chrome"}}, {}, {0}};

    struct Case {
        const char* what;
        std::string lock;  // where the lock link of the chromium folder points
        platform::Listing running;
        std::vector<platform::ChromiumFolder> used;
    };
    const std::string self = host() + "-" + std::to_string(browser.pid());
    const std::vector<Case> cases = {
        {"its browser runs", self, hostBrowser, {{chromium, browser.pid()}}},
        {"its browser runs, but no browser is listed yet", self, {}, {}},
        {"the pid is now another program's",
         host() + "-" + std::to_string(other.pid()),
         hostBrowser,
         {}},
        {"the pid is gone", host() + "-999999999", hostBrowser, {}},
        {"the browser ended and awaits its parent",
         host() + "-" + std::to_string(ended.pid()),
         hostBrowser,
         {}},
        {"another host's browser", "elsewhere-" + std::to_string(browser.pid()), hostBrowser, {}},
        {"no lock", "", hostBrowser, {}},
        {"a flatpak's lock counts while the flatpak runs",
         "",
         flatpakRunning,
         {{flatpak, std::nullopt, "com.google.Chrome"}}},
    };
    fs::create_symlink(host() + "-2", flatpak + "/SingletonLock");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // for the ended one to end
    for (const Case& c : cases) {
        fs::remove(chromium + "/SingletonLock");
        if (!c.lock.empty()) fs::create_symlink(c.lock, chromium + "/SingletonLock");
        EXPECT_EQ(platform::chromiumFoldersInUse(c.running), c.used) << c.what;
    }
    ::setenv("XDG_CONFIG_HOME", (home + "/elsewhere").c_str(), 1);
    fs::create_directories(home + "/elsewhere/chromium");
    fs::create_symlink(self, home + "/elsewhere/chromium/SingletonLock");
    EXPECT_EQ(
        platform::chromiumFoldersInUse(hostBrowser),
        (std::vector<platform::ChromiumFolder>{{home + "/elsewhere/chromium", browser.pid()}}));
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(home);
}

// The sandboxed Chromium and Firefox as their packages install them: the flatpak's folder under
// ~/.var/app while that flatpak runs, the snap's under ~/snap while its browser runs.
TEST(BrowserProfilesLinux, TheSandboxedBrowsersFolders) {
    const std::string home = freshHome();
    const std::string flatpak = home + "/.var/app/org.chromium.Chromium/config/chromium";
    const std::string snap = home + "/snap/chromium/common/chromium";
    fs::create_directories(flatpak);
    fs::create_directories(snap);
    support::NamedProgram program("chromium");
    support::Child browser(program.path(), {"chromium", "30"});
    fs::create_symlink(host() + "-2", flatpak + "/SingletonLock");
    fs::create_symlink(host() + "-" + std::to_string(browser.pid()), snap + "/SingletonLock");
    const platform::Listing flatpakRunning{0, {{"Chromium", "org.chromium.Chromium"}}, {}, {0}};
    const platform::Listing hostBrowser{0, {}, {"chromium"}, {}};
    EXPECT_EQ(
        platform::chromiumFoldersInUse(flatpakRunning),
        (std::vector<platform::ChromiumFolder>{{flatpak, std::nullopt, "org.chromium.Chromium"}}));
    ASSERT_TRUE(
        support::eventually([&] { return !platform::chromiumFoldersInUse(hostBrowser).empty(); },
                            std::chrono::seconds(2)));
    EXPECT_EQ(platform::chromiumFoldersInUse(hostBrowser),
              (std::vector<platform::ChromiumFolder>{{snap, browser.pid()}}));
    // The same flatpak, and now the host's browser beside it.
    const platform::Listing both{0, {{"Chromium", "org.chromium.Chromium"}}, {"chromium"}, {0}};
    EXPECT_EQ(platform::chromiumFoldersInUse(flatpakRunning).size(), 1u);
    EXPECT_EQ(platform::chromiumFoldersInUse(both),
              (std::vector<platform::ChromiumFolder>{
                  {flatpak, std::nullopt, "org.chromium.Chromium"}, {snap, browser.pid()}}));

    const std::vector<std::string> firefox = {
        home + "/.mozilla/firefox", home + "/.config/mozilla/firefox",
        home + "/snap/firefox/common/.mozilla/firefox",
        home + "/.var/app/org.mozilla.firefox/.mozilla/firefox"};
    EXPECT_EQ(platform::firefoxRoots(platform::Listing{0, {}, {"firefox"}, {}}), firefox);
    EXPECT_EQ(
        platform::firefoxRoots(platform::Listing{0, {{"Firefox", "org.mozilla.firefox"}}, {}, {0}}),
        firefox);
    EXPECT_EQ(platform::firefoxRoots(platform::Listing{}), std::vector<std::string>{});
    // The roots follow home where it moves.
    const std::string moved = freshHome();
    EXPECT_EQ(platform::firefoxRoots(platform::Listing{0, {}, {"firefox"}, {}}).front(),
              moved + "/.mozilla/firefox");
    fs::remove_all(moved);
    fs::remove_all(home);
}

// Pids run to seven digits where the kernel allows 4,194,304 of them, as modern systems set it.
TEST(BrowserProfilesLinux, TheLocksPid) {
    struct Case {
        std::string target;
        std::optional<std::int32_t> pid;
    };
    const std::vector<Case> cases = {
        {"myhost-4711", 4711},
        {"myhost-4194303", 4194303},
        {"my-host-with-dashes-1234567", std::nullopt},
        {"myhost-", std::nullopt},
        {"myhost-12a", std::nullopt},
        {"myhost-0", std::nullopt},
        {"myhost-1234567890", std::nullopt},
        {"otherhost-4711", std::nullopt},
        {"4711", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::singletonLockPid(c.target, "myhost"), c.pid) << c.target;
    EXPECT_EQ(platform::singletonLockPid("my-host-1234567", "my-host"), 1234567);
}

// Each browser's main process by its own command name.
TEST(BrowserProfilesLinux, EachBrowsersCommandName) {
    const std::string home = freshHome();
    const std::string folder = home + "/.config/chromium";
    fs::create_directories(folder);
    for (const std::string name :
         {"chrome", "chromium", "msedge", "brave", "vivaldi-bin", "opera"}) {
        support::NamedProgram program(name);
        support::Child browser(program.path(), {name, "30"});
        fs::remove(folder + "/SingletonLock");
        fs::create_symlink(host() + "-" + std::to_string(browser.pid()), folder + "/SingletonLock");
        const platform::Listing listed{0, {}, {name}, {}};
        ASSERT_TRUE(
            support::eventually([&] { return !platform::chromiumFoldersInUse(listed).empty(); },
                                std::chrono::seconds(2)))
            << name;
    }
    fs::remove_all(home);
}

}  // namespace

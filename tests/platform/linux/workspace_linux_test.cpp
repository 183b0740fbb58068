// The /proc workspace backend against processes this test starts.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/dispatch.h"
#include "platform/linux/workspace_linux.h"
#include "platform/linux/workspace_linux_identity.h"
#include "platform/workspace.h"
#include "recognition/native_apps.h"
#include "support/apps.h"
#include "support/child.h"
#include "support/proc_counts.h"

// Walks of the process directory, counted by the call that starts each one; and reads of one
// process's environment.
int procListings = 0;
std::string watchedEnvironment;
int environmentReads = 0;

// The threads that read processes' stat files, while countingReaders is set. The main thread then
// reads slowly, so that a helper that a busy machine starts late still finds pids left to read.
std::atomic<bool> countingReaders = false;
std::mutex readersMutex;
std::set<pid_t> readers;

extern "C" int openat(int dir, const char* path, int flags, ...) {
    static const auto next =
        reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
    if (!watchedEnvironment.empty() && watchedEnvironment == path) ++environmentReads;
    if (countingReaders && std::string_view(path).ends_with("/stat")) {
        {
            std::lock_guard lock(readersMutex);
            readers.insert(gettid());
        }
        if (gettid() == getpid()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return next(dir, path, flags, 0);
}

// The threads started while countingReaders is set: the readers the listing asked for, whether
// or not the scheduler let each of them read before the others had read everything.
std::atomic<int> startedThreads = 0;

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    static const auto next =
        reinterpret_cast<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
            dlsym(RTLD_NEXT, "pthread_create"));
    const int status = next(thread, attributes, start, argument);
    if (countingReaders && status == 0) ++startedThreads;
    return status;
}

// A process that /proc does not show yet, as a fork's between taking its pid and showing its
// process, while set: the calls about its pid and the reads of the directory miss it.
std::atomic<long> hiddenPid = 0;

// pidfd_open failing as it does on a kernel without it, while failPidfds is set.
bool failPidfds = false;

// The pids that a signal of none was sent to as their own group's thread, while countingSignals.
std::atomic<bool> countingSignals = false;
std::mutex signalledMutex;
std::set<long> signalled;

extern "C" long syscall(long number, ...) {
    static const auto next = reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a) arg = va_arg(args, long);
    va_end(args);
    if (number == SYS_pidfd_open && failPidfds) {
        errno = ENOSYS;
        return -1;
    }
    if (number == SYS_tgkill && countingSignals && a[0] == a[1] && a[2] == 0) {
        std::lock_guard lock(signalledMutex);
        signalled.insert(a[0]);
    }
    if (number == SYS_tgkill && hiddenPid != 0 && a[0] == hiddenPid && a[0] == a[1] && a[2] == 0) {
        errno = ESRCH;
        return -1;
    }
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Reads of a directory by the listing itself failing from the given one on (1 for the first), while
// set; 0 leaves them alone.
std::atomic<int> failDirectoryReadsFrom = 0;
std::atomic<int> directoryReads = 0;

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    static const auto next =
        reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "getdents64"));
    if (failDirectoryReadsFrom != 0 && ++directoryReads >= failDirectoryReadsFrom) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = next(fd, buffer, size);
    if (hiddenPid == 0 || got <= 0) return got;
    const std::string hidden = std::to_string(hiddenPid);
    auto* bytes = static_cast<char*>(buffer);
    ssize_t kept = 0;
    for (ssize_t at = 0; at < got;) {
        const auto* item = reinterpret_cast<const dirent64*>(bytes + at);
        const auto length = static_cast<ssize_t>(item->d_reclen);
        if (item->d_name != hidden) {
            std::memmove(bytes + kept, bytes + at, static_cast<std::size_t>(length));
            kept += length;
        }
        at += length;
    }
    return kept;
}

extern "C" dirent* readdir(DIR* dir) {
    static const auto next = reinterpret_cast<dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
    dirent* item = next(dir);
    while (item != nullptr && hiddenPid != 0 && item->d_name == std::to_string(hiddenPid))
        item = next(dir);
    return item;
}

extern "C" DIR* opendir(const char* name) {
    static const auto next = reinterpret_cast<DIR* (*)(const char*)>(dlsym(RTLD_NEXT, "opendir"));
    if (std::string_view(name) == "/proc") ++procListings;
    return next(name);
}

namespace {

using platform::RunningApplication;
using support::launched;
using support::NamedProgram;

std::vector<RunningApplication> listUntil(
    const std::function<bool(const std::vector<RunningApplication>&)>& done) {
    std::vector<RunningApplication> apps;
    for (int i = 0; i < 200; ++i) {
        apps = platform::runningApplications();
        if (done(apps)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return apps;
}

const RunningApplication* named(const std::vector<RunningApplication>& apps,
                                const std::string& name) {
    for (const auto& app : apps) {
        if (app.localizedName == name) return &app;
    }
    return nullptr;
}

std::size_t countWithId(const std::vector<RunningApplication>& apps, const std::string& id) {
    return static_cast<std::size_t>(std::count_if(
        apps.begin(), apps.end(), [&](const auto& app) { return app.bundleIdentifier == id; }));
}

// Waits up to 5 s for the child to have exec'd the program of that name; whether it did. A shell
// that forks or execs is itself for a while, with the environment it was started with.
bool awaitExec(pid_t pid, const std::string& name) {
    // The kernel names the new program before it lays out its arguments and environment: until
    // then both read empty, and a listing would take the process for one launched by nobody.
    const auto execed = [&] {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::ifstream comm(proc + "/comm");
        std::string seen;
        if (!std::getline(comm, seen) || seen != name) return false;
        std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
        return cmdline.get() != std::ifstream::traits_type::eof();
    };
    for (int i = 0; i < 500 && !execed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return execed();
}

// Waits up to 5 s for the process's environment to hold at least that many bytes; whether it did.
bool awaitEnvironment(pid_t pid, std::size_t bytes) {
    const auto size = [&] {
        std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {}).size();
    };
    for (int i = 0; i < 500 && size() < bytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return size() >= bytes;
}

// The name is this test's own, so no other process on the machine can be taken for its child.
TEST(WorkspaceLinux, ListsAProcessUnderItsCommandName) {
    const std::string name = "mm-cmd-" + std::to_string(getpid() % 100000);
    NamedProgram program(name);
    support::Child child(program.path(), {name, "30"});
    const auto apps = listUntil([&](const auto& apps) { return named(apps, name) != nullptr; });
    const RunningApplication* app = named(apps, name);
    ASSERT_NE(app, nullptr);
    child.stop();
    EXPECT_EQ(named(platform::runningApplications(), name), nullptr);
}

// The native matcher and the tab collection each ask within one cycle; they must see one listing,
// and the directory is walked once for both. Between turns, processes come and go as they do.
TEST(WorkspaceLinux, OneListingPerMainQueueTurn) {
    const std::string name = "mm-turn-" + std::to_string(getpid() % 100000);
    NamedProgram program(name);
    std::unique_ptr<support::Child> child;
    std::vector<std::vector<RunningApplication>> turns;
    int walksInFirstTurn = 0;
    platform::postToMain([&] {
        const int before = procListings;
        const auto first = platform::runningApplications();
        child =
            std::make_unique<support::Child>(program.path(), std::vector<std::string>{name, "30"});
        awaitExec(child->pid(), name);
        const auto second = platform::runningApplications();
        walksInFirstTurn = procListings - before;
        EXPECT_EQ(second.size(), first.size());
        EXPECT_EQ(named(second, name), nullptr) << "started within the turn";
    });
    platform::postToMain([&] {
        turns.push_back(platform::runningApplications());
        child->stop();
    });
    platform::postToMain([&] { turns.push_back(platform::runningApplications()); });
    for (int i = 0; i < 300 && turns.size() < 2; ++i)
        platform::runMainLoopUntil(platform::now() + std::chrono::milliseconds(10));
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(walksInFirstTurn, 1);
    EXPECT_NE(named(turns[0], name), nullptr) << "seen by the next turn";
    EXPECT_EQ(named(turns[1], name), nullptr) << "gone by the turn after it ended";

    // Start-up's cycle, which runs before the loop, is a turn of its own.
    const int beforeStart = procListings;
    platform::runAsTurn([] {
        platform::runningApplications();
        platform::runningApplications();
    });
    EXPECT_EQ(procListings - beforeStart, 1);

    // Off the main queue there are no turns: every call lists afresh.
    const int before = procListings;
    platform::runningApplications();
    platform::runningApplications();
    EXPECT_EQ(procListings - before, 2);
}

// Other Zoom processes may run on the machine; this one adds exactly one entry and takes it away.
TEST(WorkspaceLinux, DesktopLaunchGivesTheDesktopIdAndName) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
    const std::size_t others = countWithId(platform::runningApplications(), "us.zoom.xos");
    {
        auto zoom = launched("self");
        // Its launcher shell goes by Zoom already. A listing that catches the exec after it sees
        // the new command before its environment, as no application, until it reads it again.
        ASSERT_TRUE(awaitExec(zoom->pid(), "sleep"));
        const auto apps =
            listUntil([&](const auto& apps) { return countWithId(apps, "us.zoom.xos") > others; });
        EXPECT_EQ(countWithId(apps, "us.zoom.xos"), others + 1);
        const RunningApplication* app = named(apps, "Zoom");
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->bundleIdentifier, "us.zoom.xos");
        if (others == 0) {
            EXPECT_EQ(recognition::detectNativeMeeting(platform::listing(), {platform::Recording{}},
                                                       platform::processApplication),
                      "Zoom");
        }
    }
    EXPECT_EQ(countWithId(platform::runningApplications(), "us.zoom.xos"), others);
}

// While names may wait, a process that starts goes by its command, and matters to nobody as a
// meeting application; once they may not, the next listing names it, though it trusts it by then,
// and drops what ended meanwhile, unwatched. A lookup of the one process names it at once.
TEST(WorkspaceLinux, WhileNamesMayWaitAProcessGoesByItsCommandUntilTheyMayNot) {
    platform::watchEndsOf(recognition::isMeetingApplication);
    platform::runningApplications();
    platform::namesMayWait(true);
    auto zoom = launched("self");
    auto ended = launched("self");
    ASSERT_TRUE(awaitExec(zoom->pid(), "sleep"));
    ASSERT_TRUE(awaitExec(ended->pid(), "sleep"));
    const auto withPid = [](const std::vector<RunningApplication>& apps, pid_t pid) {
        const auto at =
            std::find_if(apps.begin(), apps.end(), [&](const auto& app) { return app.pid == pid; });
        return at == apps.end() ? nullptr : &*at;
    };
    const auto apps = listUntil([&](const auto& apps) {
        return withPid(apps, zoom->pid()) && withPid(apps, ended->pid());
    });
    ASSERT_NE(withPid(apps, zoom->pid()), nullptr);
    EXPECT_EQ(*withPid(apps, zoom->pid()),
              (RunningApplication{"sleep", std::nullopt, zoom->pid()}));
    EXPECT_EQ(recognition::detectNativeMeeting(platform::listing(), {platform::Recording{}},
                                               platform::processApplication),
              std::nullopt);
    const auto looked = platform::processApplication(zoom->pid());
    ASSERT_TRUE(looked.has_value());
    EXPECT_EQ(looked->app.bundleIdentifier, "us.zoom.xos");
    // Long enough for the listing to trust both and read them no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(withPid(platform::runningApplications(), zoom->pid())->localizedName, "sleep");

    const pid_t gone = ended->pid();
    ended.reset();
    platform::namesMayWait(false);
    const auto named = platform::runningApplications();
    ASSERT_NE(withPid(named, zoom->pid()), nullptr);
    EXPECT_EQ(*withPid(named, zoom->pid()),
              (RunningApplication{"Zoom", "us.zoom.xos", zoom->pid()}));
    EXPECT_EQ(withPid(named, gone), nullptr) << "ended while its name waited";
    EXPECT_EQ(recognition::detectNativeMeeting(platform::listing(), {platform::Recording{}},
                                               platform::processApplication),
              "Zoom");
    platform::watchEndsOf(nullptr);
}

// A Name of a megabyte is no application's: the process goes by its command name, and no listing
// carries the megabyte.
TEST(WorkspaceLinux, AnOverlongDesktopNameIsTakenAsAbsent) {
    char dir[] = "/tmp/mm-desktop-XXXXXX";
    const std::string folder = mkdtemp(dir);
    const std::string file = folder + "/mm-long-name.desktop";
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=" << std::string(1 << 20, 'x')
                        << "\nExec=sleep\n";
    NamedProgram program("mm-long-name");
    {
        auto child = launched("self", program.path(), file);
        ASSERT_TRUE(awaitExec(child->pid(), "mm-long-name"));
        const auto apps =
            listUntil([](const auto& apps) { return countWithId(apps, "mm-long-name") == 1; });
        const auto app = std::find_if(apps.begin(), apps.end(), [](const auto& app) {
            return app.bundleIdentifier == "mm-long-name";
        });
        ASSERT_NE(app, apps.end());
        EXPECT_EQ(app->localizedName, "mm-long-name");
    }
    std::filesystem::remove_all(folder);
}

TEST(WorkspaceLinux, DesktopVariablesInheritedFromAnotherProcessAreIgnored) {
    NamedProgram program("mm-inherited");
    auto child = launched(std::to_string(getpid()), program.path());
    const auto apps =
        listUntil([](const auto& apps) { return named(apps, "mm-inherited") != nullptr; });
    const RunningApplication* app = named(apps, "mm-inherited");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->bundleIdentifier, std::nullopt);
}

TEST(WorkspaceLinux, DesktopNameFollowsTheMessageLocale) {
    struct Case {
        const char* variable;
        const char* value;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{{"LC_ALL", "de_DE.UTF-8", "Zoom Konferenz"},
                                           {"LC_MESSAGES", "de_AT.UTF-8@euro", "Zoom Besprechung"},
                                           {"LANG", "fr_FR.UTF-8", "Zoom"},
                                           {"LC_ALL", "C", "Zoom"}}) {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANG");
        ::setenv(c.variable, c.value, 1);
        auto zoom = launched("");  // no pid variable: nothing says it was inherited
        const auto apps =
            listUntil([&](const auto& apps) { return named(apps, c.name) != nullptr; });
        const RunningApplication* app = named(apps, c.name);
        ASSERT_NE(app, nullptr) << c.variable << "=" << c.value;
        EXPECT_EQ(app->bundleIdentifier, "us.zoom.xos");
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
}

TEST(WorkspaceLinux, ListIsInPidOrder) {
    std::vector<std::unique_ptr<NamedProgram>> programs;
    std::vector<std::unique_ptr<support::Child>> children;
    for (const char* name : {"mm-order-a", "mm-order-b", "mm-order-c"}) {
        programs.push_back(std::make_unique<NamedProgram>(name));
        children.push_back(std::make_unique<support::Child>(programs.back()->path(),
                                                            std::vector<std::string>{name, "30"}));
    }
    const auto apps = listUntil([](const auto& apps) {
        return named(apps, "mm-order-a") && named(apps, "mm-order-b") && named(apps, "mm-order-c");
    });
    std::vector<std::pair<pid_t, std::string>> expected = {{children[0]->pid(), "mm-order-a"},
                                                           {children[1]->pid(), "mm-order-b"},
                                                           {children[2]->pid(), "mm-order-c"}};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> seen;
    for (const auto& app : apps) {
        if (app.localizedName && app.localizedName->starts_with("mm-order-"))
            seen.push_back(*app.localizedName);
    }
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i], expected[i].second);
}

// Each way a Linux meeting application comes to be known, with real processes. The desktop entries
// are this test's own, with names no other process on the machine can have.
TEST(WorkspaceLinux, MeetingApplicationsAsLinuxInstallsThem) {
    char dir[] = "/tmp/mm-xdg-XXXXXX";
    const std::string data = mkdtemp(dir);
    std::filesystem::create_directories(data + "/applications");
    const std::string tag = std::to_string(getpid());
    auto entry = [&](const std::string& file, const std::string& name) {
        std::ofstream(data + "/applications/" + file)
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=x\n";
        return data + "/applications/" + file;
    };
    const std::string zoomFile = entry("Zoom.desktop", "mm Zoom " + tag);
    entry("slack_slack.desktop", "mm Slack " + tag);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");

    NamedProgram flatpakProgram("mm-flatpak");
    NamedProgram snapProgram("mm-snap");
    auto withEnv = [](const std::string& program, const std::string& variable) {
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", variable};
        return std::make_unique<support::Child>(program, std::vector<std::string>{program, "30"},
                                                &env);
    };
    struct Route {
        const char* what;
        std::function<std::unique_ptr<support::Child>()> start;
        std::string name, id;
        bool mounts = false;  // started in a mount namespace of its own
    };
    // A program in a mount namespace of its own, where shell sets up what it needs first.
    auto mounted = [](const std::string& shell) {
        return std::make_unique<support::Child>(
            "/usr/bin/unshare", std::vector<std::string>{"unshare", "-m", "sh", "-c", shell});
    };
    const std::vector<Route> routes = {
        {"launched from Zoom.desktop", [&] { return launched("self", "/bin/sleep", zoomFile); },
         "mm Zoom " + tag, "Zoom"},
        {"a snap, by its environment",
         [&] { return withEnv(snapProgram.path(), "SNAP_NAME=slack"); }, "mm Slack " + tag,
         "slack"},
        {"a flatpak, by its environment",
         [&] { return withEnv(flatpakProgram.path(), "FLATPAK_ID=com.discordapp.Discord"); },
         "mm-flatpak", "com.discordapp.Discord"},
        // /opt/zoom/zoom in a mount namespace of its own, over a private /opt, so that the
        // machine's /opt is left alone.
        {"the program at its package's path",
         [&] {
             return mounted(
                 "mount -t tmpfs none /opt && mkdir /opt/zoom && cp /bin/sleep /opt/zoom/zoom "
                 "&& exec /opt/zoom/zoom 30");
         },
         "mm Zoom " + tag, "Zoom", true},
        // A root of its own that holds the sandbox's info file, as flatpak gives each sandbox,
        // over a private /tmp, with the system's programs and libraries bound into it.
        {"a flatpak, by its sandbox's info file",
         [&] {
             return mounted(
                 "mount -t tmpfs none /tmp && r=/tmp/root && mkdir $r && "
                 "for d in usr bin lib lib64 sbin; do "
                 "if [ -L /$d ]; then ln -s \"$(readlink /$d)\" $r/$d; "
                 "elif [ -d /$d ]; then mkdir $r/$d && mount --rbind /$d $r/$d; fi; done && "
                 "cp /bin/sleep $r/mm-fpinfo && "
                 "printf '[Application]\\nname=us.zoom.Zoom\\n' > $r/.flatpak-info && "
                 "exec chroot $r /mm-fpinfo 30");
         },
         "mm-fpinfo", "us.zoom.Zoom", true},
    };
    for (const Route& route : routes) {
        if (route.mounts && (geteuid() != 0 || !support::unshareWorks({"-m"}))) {
            std::cout << "skipped without root and a mount namespace of its own: " << route.what
                      << "\n";
            continue;
        }
        const auto child = route.start();
        // A listing may catch the process in the middle of its exec, before its environment is
        // in place; the next one asks again.
        const auto apps = listUntil([&](const auto& apps) {
            const RunningApplication* app = named(apps, route.name);
            return app != nullptr && app->bundleIdentifier == route.id;
        });
        const RunningApplication* app = named(apps, route.name);
        ASSERT_NE(app, nullptr) << route.what;
        EXPECT_EQ(app->bundleIdentifier, route.id) << route.what;
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    std::filesystem::remove_all(data);
}

TEST(WorkspaceLinux, SnapScopeNames) {
    const std::string uuid = "2a6b1c4e-9f0d-4b8e-a1c2-3d4e5f607182";
    struct Case {
        std::string unit;
        std::optional<std::pair<std::string, std::string>> snap;  // instance, app
    };
    for (const Case& c : std::vector<Case>{
             {"snap.slack.slack-" + uuid + ".scope", {{"slack", "slack"}}},
             {"snap.zoom-client.zoom-client-" + uuid + ".scope", {{"zoom-client", "zoom-client"}}},
             {"snap.slack.slack." + uuid + ".scope", {{"slack", "slack"}}},
             {"snap.slack_work.slack-" + uuid + ".scope", {{"slack_work", "slack"}}},
             {"snap.slack.hook.configure-" + uuid + ".scope", std::nullopt},
             {"snap.slack.slack.service", std::nullopt},
             {"snap.slack.scope", std::nullopt},
             {"snap.slack.slack-1234.scope", std::nullopt},
             {"snap..slack-" + uuid + ".scope", std::nullopt},
             {"app-snap.slack.slack-" + uuid + ".scope", std::nullopt}}) {
        const auto snap = platform::snapFromUnit(c.unit);
        ASSERT_EQ(snap.has_value(), c.snap.has_value()) << c.unit;
        if (snap) {
            EXPECT_EQ(snap->instance, c.snap->first) << c.unit;
            EXPECT_EQ(snap->app, c.snap->second) << c.unit;
        }
    }
}

TEST(WorkspaceLinux, SystemdUnitNames) {
    struct Case {
        std::string unit;
        std::optional<std::string> id;
    };
    for (const Case& c : std::vector<Case>{
             {"app-gnome-org.gnome.Maps-4711.scope", "org.gnome.Maps"},
             {"app-org.gnome.Maps-4711.scope", "org.gnome.Maps"},
             {"app-flatpak-org.mozilla.firefox-123456.scope", "org.mozilla.firefox"},
             {"app-gnome-us.zoom.xos@a1b2c3d4.service", "us.zoom.xos"},
             {"app-us.zoom.xos.service", "us.zoom.xos"},
             {"app-kde-org.kde.konsole\\x2dnightly-99.scope", "org.kde.konsole-nightly"},
             {"app-4711.scope", std::nullopt},
             {"app-gnome-\\x2e\\x2e\\x2fetc-1.scope", std::nullopt},
             {"app-gnome\\x2dsession\\x2dmanager.slice", std::nullopt},
             {"session-2.scope", std::nullopt},
             {"user@1000.service", std::nullopt},
             {"app.slice", std::nullopt}}) {
        EXPECT_EQ(platform::appIdFromUnit(c.unit), c.id) << c.unit;
    }
}

// What /proc/PID/cgroup and /proc/PID/exe hold, as the kernel writes them.
TEST(WorkspaceLinux, CgroupAndProgramFiles) {
    const std::string scope =
        "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-Zoom-4711.scope";
    const std::vector<std::pair<std::string, std::string>> cgroups = {
        {"0::" + scope + "\n", "app-gnome-Zoom-4711.scope"},
        {"0::" + scope + " (deleted)\n", "app-gnome-Zoom-4711.scope"},
        {"12:pids:/user.slice\n1:name=systemd:/x\n0::" + scope + "\n", "app-gnome-Zoom-4711.scope"},
        {"0::/\n", ""},
        {"", ""},
    };
    for (const auto& [file, unit] : cgroups) EXPECT_EQ(platform::unitOfCgroup(file), unit) << file;

    const std::vector<std::pair<std::string, std::optional<std::string>>> programs = {
        {"/opt/zoom/zoom", "Zoom"},
        {"/opt/zoom/zoom (deleted)", "Zoom"},
        {"/usr/lib/slack/slack (deleted)", "slack"},
        {"/opt/zoom/zoom.old", std::nullopt},
        {"/opt/zoom/zoom (deleted) (deleted)", std::nullopt},
        {"/usr/bin/zoom", std::nullopt},
    };
    for (const auto& [exe, id] : programs) EXPECT_EQ(platform::knownProgramIdOf(exe), id) << exe;
}

// The walk from a recording process up to its application: each process as the listing names
// it, and its parent, also once the listing trusts it without reading it again, and anew once the
// parent ends and the process is handed to another.
TEST(WorkspaceLinux, AProcessNamesItsApplicationAndItsParent) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto zoom = support::launchedCommand("self", "/bin/sleep 60 & exec /bin/sleep 61",
                                         support::zoomDesktop);
    std::vector<pid_t> helpers;
    ASSERT_TRUE(
        support::eventually([&] { return !(helpers = support::childrenOf(zoom->pid())).empty(); },
                            std::chrono::milliseconds(2000)));
    const pid_t helper = helpers.front();
    // Until its exec, the helper is a copy of the shell, without the pid variable that the shell
    // exported only to what it starts.
    ASSERT_TRUE(awaitExec(helper, "sleep"));
    ASSERT_TRUE(awaitExec(zoom->pid(), "sleep"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        platform::runningApplications();
        const auto app = platform::processApplication(zoom->pid());
        const auto child = platform::processApplication(helper);
        ASSERT_TRUE(app && child);
        EXPECT_EQ(app->app.bundleIdentifier, "us.zoom.xos");
        EXPECT_EQ(app->parent, getpid());
        EXPECT_EQ(child->app.bundleIdentifier, std::nullopt) << "launched for another pid";
        EXPECT_EQ(child->parent, zoom->pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    zoom->stop();
    platform::runningApplications();
    const auto orphan = platform::processApplication(helper);
    ASSERT_TRUE(orphan.has_value());
    EXPECT_EQ(orphan->parent, getpid()) << "handed to the subreaper";
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
    EXPECT_EQ(platform::processApplication(helper), std::nullopt);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Only the first 64 KiB of an environment are read: a launcher's variable that ends within them
// still names the application, however big the rest; one that ends a byte past them is not seen.
TEST(WorkspaceLinux, BigAndEmptyEnvironments) {
    constexpr std::size_t read = 64 << 10;
    const std::string launcher = "GIO_LAUNCHED_DESKTOP_FILE=" + support::zoomDesktop;
    // A variable that puts the launcher's last byte, its NUL, at the given end.
    const auto padTo = [&](std::size_t end) {
        return "PAD=" + std::string(end - launcher.size() - 1 - 5, 'x');
    };
    // 1.9 MB after it; no one variable may pass 128 KiB.
    std::vector<std::string> first = {padTo(read), launcher}, last = {padTo(read + 1), launcher},
                             none = {};
    for (int i = 0; i < 20; ++i)
        first.push_back("BIG" + std::to_string(i) + "=" + std::string(95000, 'x'));
    support::Child early("/bin/sleep", {"sleep", "30"}, &first);
    support::Child late("/bin/sleep", {"sleep", "30"}, &last);
    support::Child empty("/bin/sleep", {"sleep", "30"}, &none);
    auto bundleOf = [](pid_t pid) {
        const auto process = platform::processApplication(pid);
        return process ? process->app.bundleIdentifier : std::nullopt;
    };
    ASSERT_GT(early.pid(), 0);
    ASSERT_GT(late.pid(), 0);
    // The kernel lets the parent of a vfork go on before the exec has put the new environment in
    // place; the test reads the processes once it is there, as the listing's re-reads would.
    ASSERT_TRUE(awaitEnvironment(early.pid(), 20 * 95000));
    ASSERT_TRUE(awaitEnvironment(late.pid(), read + 1));
    platform::runningApplications();
    EXPECT_EQ(bundleOf(early.pid()), "us.zoom.xos");
    EXPECT_EQ(bundleOf(late.pid()), std::nullopt);

    // An empty environment is read again until the process has looked the same a while, then no
    // more, like any other.
    watchedEnvironment = std::to_string(empty.pid()) + "/environ";
    for (int i = 0; i < 4; ++i) {
        platform::runningApplications();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    const int settled = environmentReads;
    EXPECT_GE(settled, 1);
    for (int i = 0; i < 5; ++i) platform::runningApplications();
    EXPECT_EQ(environmentReads, settled);
    watchedEnvironment.clear();
}

}  // namespace

namespace {

using platform::ListingClues;
using platform::Walk;

// What each listing walks, from what it knows: the last pid given then and now, the ends it
// watches, and the time since it last walked all of /proc.
TEST(WorkspaceLinux, WhatEachListingWalks) {
    using std::chrono::seconds;
    struct Case {
        const char* what;
        ListingClues clues;
        Walk walk;
    };
    const std::vector<Case> cases = {
        {"nothing given", {4000, 4000, false, true, seconds(2)}, Walk::given},
        {"a few pids given", {4010, 4000, false, true, seconds(2)}, Walk::given},
        {"as many as are looked at one by one",
         {4000 + platform::givenLimit, 4000, false, true, seconds(2)},
         Walk::given},
        {"more than that", {4001 + platform::givenLimit, 4000, false, true, seconds(2)}, Walk::all},
        {"the allocator wrapped round", {310, 32000, false, true, seconds(2)}, Walk::all},
        {"a watched process ended", {4000, 4000, true, true, seconds(2)}, Walk::all},
        {"ends are not watched", {4000, 4000, false, false, seconds(2)}, Walk::all},
        {"time to drop what ended unwatched", {4000, 4000, false, true, seconds(300)}, Walk::all},
        {"enough started since to drop what they left",
         {4000, 4000, false, true, seconds(2), platform::walkAfterStarted},
         Walk::all},
        {"fewer started since",
         {4000, 4000, false, true, seconds(2), platform::walkAfterStarted - 1},
         Walk::given},
        {"the first listing", {4000, std::nullopt, false, true, seconds(0)}, Walk::all},
        {"the last pid could not be read",
         {std::nullopt, 4000, false, true, seconds(2)},
         Walk::all},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::planWalk(c.clues), c.walk) << c.what;

    // Ten pids given in a cycle after one with 1,000 tasks, in pid spaces that a fast enough
    // machine could go round in it.
    struct Round {
        const char* what;
        long pidMax;
        std::chrono::milliseconds since;
        std::optional<unsigned long long> tasksStarted;
        Walk walk;
    };
    const long space = 32768 - platform::reservedPids - 1000;
    const std::vector<Round> rounds = {
        {"too few started to go round", 32768, seconds(2), space - 1, Walk::given},
        {"enough to go round", 32768, seconds(2), space, Walk::all},
        {"a small space whose tasks were not counted", 32768, seconds(2), std::nullopt, Walk::all},
        {"a large space, a cycle after", 1 << 22, seconds(2), std::nullopt, Walk::given},
        {"a large space, after a pause", 1 << 22, seconds(5), std::nullopt, Walk::all},
        {"a large space, after a pause, counted", 1 << 22, seconds(5), 10, Walk::given},
    };
    for (const Round& r : rounds) {
        ListingClues clues{4010, 4000, false, true, seconds(2)};
        clues.pidMax = r.pidMax;
        clues.sinceListing = r.since;
        clues.tasksStarted = r.tasksStarted;
        clues.tasksBefore = 1000;
        EXPECT_EQ(platform::planWalk(clues), r.walk) << r.what;
    }
}

bool mattersByName(const RunningApplication& app) {
    return app.localizedName && app.localizedName->starts_with("mm-m-");
}

// Once told what matters, a listing looks only at the pids given since the one before: a process
// that starts is seen at once, a thread is no process, and another process's end costs no walk of
// /proc. The end of one that matters is seen at the next listing.
TEST(WorkspaceLinux, AWatchingListingLooksAtWhatStartedAndAtTheEndsThatMatter) {
    const std::string tag = std::to_string(getpid() % 100000);
    platform::watchEndsOf(mattersByName);
    platform::runningApplications();
    const int walks = procListings;
    platform::runningApplications();
    EXPECT_EQ(procListings, walks) << "nothing changed";

    NamedProgram mattersProgram("mm-m-" + tag), otherProgram("mm-o-" + tag);
    auto matters = std::make_unique<support::Child>(mattersProgram.path(),
                                                    std::vector<std::string>{"mm-m-" + tag, "30"});
    support::Child other(otherProgram.path(), {"mm-o-" + tag, "30"});
    listUntil(
        [&](const auto& apps) { return named(apps, "mm-m-" + tag) && named(apps, "mm-o-" + tag); });
    ASSERT_NE(named(platform::runningApplications(), "mm-m-" + tag), nullptr);
    ASSERT_NE(named(platform::runningApplications(), "mm-o-" + tag), nullptr);

    std::atomic<bool> named_ = false, done = false;
    std::thread thread([&] {
        pthread_setname_np(pthread_self(), ("mm-t-" + tag).c_str());
        named_ = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!named_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(named(platform::runningApplications(), "mm-t-" + tag), nullptr);
    done = true;
    thread.join();

    other.stop();
    platform::runningApplications();
    EXPECT_EQ(procListings, walks) << "an end that matters to nobody";

    matters->stop();
    EXPECT_EQ(named(platform::runningApplications(), "mm-m-" + tag), nullptr);
    EXPECT_EQ(procListings, walks + 1);
    platform::watchEndsOf(nullptr);
}

// Processes started with a hundred threads come and gone between each two, all given pids since
// the last listing; the listing that follows, with the threads it asked about one by one.
struct AmongThreads {
    std::set<std::int32_t> started, listed;
    std::set<long> threads, asked;
};

AmongThreads listAmongThreads(const std::string& name, int processes) {
    NamedProgram program(name);
    platform::watchEndsOf(mattersByName);
    platform::runningApplications();
    platform::runningApplications();
    std::vector<std::unique_ptr<support::Child>> children;
    AmongThreads seen;
    for (int started = 0; started < processes; ++started) {
        if (started > 0) {
            for (int i = 0; i < 100; ++i) {
                std::atomic<long> id = 0;
                std::thread([&] { id = gettid(); }).join();
                seen.threads.insert(id);
            }
        }
        children.push_back(
            std::make_unique<support::Child>(program.path(), std::vector<std::string>{name, "30"}));
        EXPECT_TRUE(awaitExec(children.back()->pid(), name));
        seen.started.insert(children.back()->pid());
    }
    signalled.clear();
    countingSignals = true;
    const auto apps = platform::runningApplications();
    countingSignals = false;
    for (const auto& app : apps) {
        if (app.localizedName == name) seen.listed.insert(app.pid.value_or(0));
    }
    std::set_intersection(seen.threads.begin(), seen.threads.end(), signalled.begin(),
                          signalled.end(), std::inserter(seen.asked, seen.asked.end()));
    platform::watchEndsOf(nullptr);
    return seen;
}

// A program whose threads come and go gives most new pids to threads. Past a few dozen of them, a
// listing asks about none of them one by one, yet finds each process started among them: first,
// between and last.
TEST(WorkspaceLinux, AmongManyNewThreadsEachNewProcessIsListedWithoutAskingAfterEachPid) {
    const AmongThreads seen = listAmongThreads("mm-among-" + std::to_string(getpid() % 100000), 3);
    EXPECT_EQ(seen.listed, seen.started);
    EXPECT_EQ(seen.asked.size(), 0u) << "of " << seen.threads.size() << " threads";
}

// A read of /proc that fails leaves the pids it did not reach to be asked about one by one: from
// the first where it failed at once, from past the last process it listed where it failed later.
// Either way each process is listed.
TEST(WorkspaceLinux, AReadOfNewPidsThatFailsIsTakenUpOneByOneWhereItStopped) {
    for (const int failingRead : {1, 2}) {
        SCOPED_TRACE(failingRead);
        directoryReads = 0;
        failDirectoryReadsFrom = failingRead;
        // More processes than the first, small read can list.
        const AmongThreads seen = listAmongThreads(
            "mm-fail-" + std::to_string(getpid() % 100000) + std::to_string(failingRead), 12);
        failDirectoryReadsFrom = 0;
        EXPECT_EQ(seen.listed, seen.started);
        if (failingRead == 1) {
            EXPECT_EQ(seen.asked, seen.threads);
        } else {
            ASSERT_FALSE(seen.asked.empty());
            const std::int32_t second = *std::next(seen.started.begin());
            EXPECT_GT(*seen.asked.begin(), second);
            EXPECT_EQ(seen.asked, std::set<long>(seen.threads.lower_bound(*seen.asked.begin()),
                                                 seen.threads.end()));
        }
    }
}

// A fork takes its pid a moment before /proc shows its process: a listing that looks at the pid
// then finds nothing. The next listing has the process, without a walk of every process after a
// listing of the given pids, whether that listing asked about each pid or read the directory, and
// after a walk too.
TEST(WorkspaceLinux, AProcessThatShowedOnlyAfterAListingLookedAtItsPidIsListedByTheNext) {
    const std::string tag = std::to_string(getpid() % 100000);
    struct Case {
        const char* what;
        int threads;  // started and ended before the process, giving their pids to the listing
        bool walk;    // whether the listing that misses the process walks every one
    };
    for (const Case& c :
         {Case{"asked one by one", 0, false}, Case{"read", 100, false}, Case{"walked", 0, true}}) {
        SCOPED_TRACE(c.what);
        const std::string name = "mm-late-" + tag + (c.walk ? "w" : c.threads > 0 ? "r" : "a");
        NamedProgram program(name);
        platform::watchEndsOf(mattersByName);
        platform::runningApplications();
        platform::runningApplications();
        for (int i = 0; i < c.threads; ++i) std::thread([] {}).join();
        support::Child child(program.path(), {name, "30"});
        ASSERT_TRUE(awaitExec(child.pid(), name));
        // A new word on what matters makes the next listing walk.
        if (c.walk) platform::watchEndsOf(mattersByName);
        const int walks = procListings;
        hiddenPid = child.pid();
        const auto missed = platform::runningApplications();
        hiddenPid = 0;
        EXPECT_EQ(named(missed, name), nullptr);
        EXPECT_EQ(procListings, walks + c.walk);
        EXPECT_NE(named(platform::runningApplications(), name), nullptr);
        EXPECT_EQ(procListings, walks + c.walk) << "without a walk of its own";
        platform::watchEndsOf(nullptr);
    }
}

// With more applications that matter than there are watches, or without pidfds, no end can be
// trusted to be seen, and every listing walks all of /proc as one that knows nothing would.
TEST(WorkspaceLinux, PastTheWatchCapOrWithoutPidfdsEveryListingWalksAll) {
    const std::string tag = std::to_string(getpid() % 100000);
    for (const bool withPidfds : {false, true}) {
        failPidfds = !withPidfds;
        const std::size_t count = withPidfds ? platform::maxWatches + 1 : 1;
        std::vector<std::unique_ptr<NamedProgram>> programs;
        std::vector<std::unique_ptr<support::Child>> children;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "mm-m-" + tag + "-" + std::to_string(i);
            programs.push_back(std::make_unique<NamedProgram>(name));
            children.push_back(std::make_unique<support::Child>(
                programs.back()->path(), std::vector<std::string>{name, "30"}));
        }
        platform::watchEndsOf(mattersByName);
        const std::string last = "mm-m-" + tag + "-" + std::to_string(count - 1);
        listUntil([&](const auto& apps) { return named(apps, last) != nullptr; });
        const int walks = procListings;
        platform::runningApplications();
        platform::runningApplications();
        EXPECT_EQ(procListings, walks + 2) << (withPidfds ? "past the cap" : "without pidfds");
        children.back()->stop();
        EXPECT_EQ(named(platform::runningApplications(), last), nullptr);
        platform::watchEndsOf(nullptr);
    }
    failPidfds = false;
}

// The pidfds this process holds: a pidfd's fdinfo names the process it refers to.
int ownPidfds() {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) count += line.starts_with("Pid:");
    }
    return count;
}

// A watch asked for by another part (a browser's lock holder) marks one run of one process, and
// shares the cap with the ends the listing watches itself.
TEST(WorkspaceLinux, AskedForWatchesMarkAProcesssRunWithinTheCap) {
    platform::watchEndsOf(nullptr);
    platform::runningApplications();
    auto first =
        std::make_unique<support::Child>("/bin/sleep", std::vector<std::string>{"sleep", "30"});
    const auto mark = platform::watchEnd(first->pid());
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(platform::watchEnd(first->pid()), mark) << "the same run";
    const pid_t gone = first->pid();
    first.reset();
    EXPECT_EQ(platform::watchEnd(gone), std::nullopt) << "ended";
    EXPECT_EQ(platform::watchEnd(999999999), std::nullopt) << "no such process";
    // Many ends at once, each heard of, the last to end as well as the first.
    std::vector<std::unique_ptr<support::Child>> many;
    for (int i = 0; i < 16; ++i) {
        many.push_back(std::make_unique<support::Child>("/bin/sleep",
                                                        std::vector<std::string>{"sleep", "30"}));
        ASSERT_TRUE(platform::watchEnd(many.back()->pid()).has_value());
    }
    std::vector<pid_t> ended;
    for (auto& child : many) {
        ended.push_back(child->pid());
        child.reset();
    }
    for (auto pid = ended.rbegin(); pid != ended.rend(); ++pid)
        EXPECT_EQ(platform::watchEnd(*pid), std::nullopt) << "ended";

    // Eight processes whose ends matter to the listing, and the rest asked for.
    const std::string tag = std::to_string(getpid() % 100000);
    std::vector<std::unique_ptr<NamedProgram>> programs;
    std::vector<std::unique_ptr<support::Child>> children;
    for (std::size_t i = 0; i < 8 + platform::maxWatches + 1; ++i) {
        const std::string name = (i < 8 ? "mm-m-" : "mm-a-") + tag + "-" + std::to_string(i);
        programs.push_back(std::make_unique<NamedProgram>(name));
        children.push_back(std::make_unique<support::Child>(programs.back()->path(),
                                                            std::vector<std::string>{name, "30"}));
    }
    auto asked = [&] {
        std::size_t watched = 0;
        for (std::size_t i = 8; i < children.size(); ++i)
            watched += platform::watchEnd(children[i]->pid()).has_value();
        return watched;
    };
    EXPECT_EQ(asked(), platform::maxWatches);
    EXPECT_EQ(ownPidfds(), static_cast<int>(platform::maxWatches));
    // The ends that matter to the listing come first: asked-for watches make room for them.
    platform::watchEndsOf(mattersByName);
    const std::string last = "mm-m-" + tag + "-7";
    listUntil([&](const auto& apps) { return named(apps, last) != nullptr; });
    platform::runningApplications();
    EXPECT_EQ(asked(), platform::maxWatches - 8);
    EXPECT_EQ(ownPidfds(), static_cast<int>(platform::maxWatches));
    platform::watchEndsOf(nullptr);
}

// A wrapper that execs the application a moment after it started (a launcher script) is read
// again until it has settled, so the listings of the next second see the application, not the
// wrapper, without waiting for a walk of every process.
TEST(WorkspaceLinux, AProcessThatExecsSoonAfterItStartedIsSeenAsWhatItBecame) {
    // Within the 15 characters of a command name.
    const std::string tag = std::to_string(getpid() % 100000);
    NamedProgram program("mm-wrap-" + tag);
    platform::watchEndsOf(mattersByName);
    platform::runningApplications();
    // The wrapper execs once the test has seen it under its own name.
    char dir[] = "/tmp/mm-wrapper-XXXXXX";
    const std::string fifo = std::string(mkdtemp(dir)) + "/go";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    support::Child wrapper("/bin/sh",
                           {"sh", "-c", "read x < \"$1\"; exec \"$0\" 30", program.path(), fifo});
    const auto asWrapper = listUntil([&](const auto& apps) {
        return std::any_of(apps.begin(), apps.end(),
                           [&](const auto& app) { return app.pid == wrapper.pid(); });
    });
    const auto seen = std::find_if(asWrapper.begin(), asWrapper.end(),
                                   [&](const auto& app) { return app.pid == wrapper.pid(); });
    ASSERT_NE(seen, asWrapper.end());
    EXPECT_EQ(seen->localizedName, "sh");
    const int walks = procListings;
    std::ofstream(fifo) << "\n";
    ASSERT_TRUE(awaitExec(wrapper.pid(), "mm-wrap-" + tag));
    const auto apps = platform::runningApplications();
    const RunningApplication* app = named(apps, "mm-wrap-" + tag);
    ASSERT_NE(app, nullptr) << "still the wrapper's name";
    EXPECT_EQ(app->pid, wrapper.pid());
    EXPECT_EQ(procListings, walks) << "seen without a walk of every process";
    platform::watchEndsOf(nullptr);
    std::filesystem::remove_all(dir);
}

// The pid a child gets, which it takes to its end at once.
pid_t forkAndReap() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return pid;
}

// Between two listings the allocator goes all the way round: a process starts below the last pid
// the first listing saw, and the allocator passes that pid again before the second. The pids given
// between them are a few, none of them the new process's, yet the second listing has it. The
// pid space is made small, in this test's own pid namespace, which only Linux 6.14 and later give
// a pid_max of its own; elsewhere setting it would change the whole machine's.
TEST(WorkspaceLinux, AProcessStartedWhileTheAllocatorWentRoundIsListed) {
    utsname system{};
    int major = 0, minor = 0;
    if (uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2 ||
        major * 100 + minor < 614)
        GTEST_SKIP() << "needs a pid_max of this pid namespace's own (Linux 6.14)";
    if (getpid() != 1) GTEST_SKIP() << "needs a pid namespace of its own";
    if (!(std::ofstream("/proc/sys/kernel/pid_max") << "1000\n").flush())
        GTEST_SKIP() << "cannot set this pid namespace's pid_max";
    const std::string tag = std::to_string(getpid() % 100000);
    NamedProgram program("mm-round-" + tag);
    // Far enough from the bottom that what starts once the allocator went round is below.
    for (pid_t pid = forkAndReap(); pid > 0 && pid < 500;) pid = forkAndReap();
    platform::watchEndsOf(mattersByName);
    platform::runningApplications();
    platform::runningApplications();
    std::ifstream loadavg("/proc/loadavg");
    std::string field, last;
    while (loadavg >> field) last = field;
    const pid_t listed = static_cast<pid_t>(std::stol(last));

    pid_t pid = forkAndReap();
    for (pid_t before = 0; pid > before && pid > 0;) before = std::exchange(pid, forkAndReap());
    ASSERT_GT(pid, 0);
    support::Child started(program.path(), {"mm-round-" + tag, "30"});
    ASSERT_TRUE(awaitExec(started.pid(), "mm-round-" + tag));
    ASSERT_LT(started.pid(), listed) << "started below the pids the first listing saw";
    while (pid > 0 && pid <= listed) pid = forkAndReap();
    ASSERT_GT(pid, listed);
    ASSERT_LT(pid, listed + 50) << "past the last pid by a few";

    EXPECT_NE(named(platform::runningApplications(), "mm-round-" + tag), nullptr);
    platform::watchEndsOf(nullptr);
}

// A listing with hundreds of processes to read shares them among a few threads, one per core up
// to four; each process is listed once, under its own name. The listing after it, which reads
// them again while they settle, shares them too. A helper that starts after the others have read
// everything reads nothing, so the readers are at most as many as the threads.
TEST(WorkspaceLinux, ManyNewProcessesAreReadByAFewThreadsAndEachIsListedOnce) {
    const std::string name = "mm-many-" + std::to_string(getpid() % 100000);
    NamedProgram program(name);
    std::vector<std::unique_ptr<support::Child>> children;
    std::set<std::int32_t> started;
    for (int i = 0; i < 300; ++i) {
        children.push_back(
            std::make_unique<support::Child>(program.path(), std::vector<std::string>{name, "30"}));
        started.insert(children.back()->pid());
    }
    for (const auto& child : children) ASSERT_TRUE(awaitExec(child->pid(), name));
    cpu_set_t cores;
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    const auto expected = static_cast<std::size_t>(std::min(CPU_COUNT(&cores), 4));
    // A new word on what matters makes the next listing walk all of /proc, whatever the tests
    // before did.
    platform::watchEndsOf(mattersByName);
    for (const char* listing : {"first", "settling"}) {
        readers.clear();
        startedThreads = 0;
        countingReaders = true;
        const auto apps = platform::runningApplications();
        countingReaders = false;
        std::set<std::int32_t> listed;
        for (const auto& app : apps) {
            if (app.localizedName != name) continue;
            EXPECT_TRUE(listed.insert(app.pid.value_or(0)).second) << listing;
        }
        EXPECT_EQ(listed, started) << listing;
        EXPECT_EQ(startedThreads, static_cast<int>(expected) - 1) << listing;
        EXPECT_GE(readers.size(), 1u) << listing;
        EXPECT_LE(readers.size(), expected) << listing;
    }
    platform::watchEndsOf(nullptr);
}

}  // namespace

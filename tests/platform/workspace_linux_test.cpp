// The /proc workspace backend against processes this test starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/workspace.h"
#include "platform/workspace_linux.h"
#include "recognition/native_apps.h"
#include "support/apps.h"
#include "support/child.h"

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

// Other Zoom processes may run on the machine; this one adds exactly one entry and takes it away.
TEST(WorkspaceLinux, DesktopLaunchGivesTheDesktopIdAndName) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
    const std::size_t others = countWithId(platform::runningApplications(), "us.zoom.xos");
    {
        auto zoom = launched("self");
        const auto apps =
            listUntil([&](const auto& apps) { return countWithId(apps, "us.zoom.xos") > others; });
        EXPECT_EQ(countWithId(apps, "us.zoom.xos"), others + 1);
        const RunningApplication* app = named(apps, "Zoom");
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->bundleIdentifier, "us.zoom.xos");
        if (others == 0) {
            EXPECT_EQ(recognition::detectNativeMeeting(), "Zoom");
        }
    }
    EXPECT_EQ(countWithId(platform::runningApplications(), "us.zoom.xos"), others);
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

}  // namespace

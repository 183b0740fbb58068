// The shared workspace's list of running applications, read through the seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/text.h"
#include "platform/workspace.h"

namespace {

TEST(WorkspaceApple, ListsApplicationsWithValidNames) {
    const auto apps = platform::runningApplications();
    ASSERT_FALSE(apps.empty());
    for (const auto& app : apps) {
        for (const auto& text : {app.localizedName, app.bundleIdentifier}) {
            if (text) {
                EXPECT_TRUE(platform::decodeUtf8(*text).has_value()) << *text;
            }
        }
    }
    auto has = [&](const char* identifier) {
        return std::any_of(apps.begin(), apps.end(),
                           [&](const auto& app) { return app.bundleIdentifier == identifier; });
    };
    // With a user logged in at the screen, the Dock and the Finder run in that session.
    if (!has("com.apple.loginwindow")) GTEST_SKIP() << "no graphical session";
    EXPECT_TRUE(has("com.apple.dock") || has("com.apple.finder"));
}

TEST(WorkspaceApple, TwoReadsInOneTurnAgree) {
    const auto first = platform::runningApplications();
    const auto second = platform::runningApplications();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].bundleIdentifier, second[i].bundleIdentifier);
}

// The walk from a recording process up to its application starts from any pid.
TEST(WorkspaceApple, AProcessNamesItsParent) {
    const auto self = platform::processApplication(getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->parent, getppid());
    EXPECT_FALSE(platform::processApplication(0).has_value());
    EXPECT_FALSE(platform::processApplication(0x7FFFFFF0).has_value()) << "no such process";
}

}  // namespace

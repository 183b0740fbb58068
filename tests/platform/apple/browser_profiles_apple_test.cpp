// The browsers' folders on macOS: Firefox's under the user's Library wherever HOME is absolute, and
// no Chromium folder, since those browsers answer their scripts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/browser_profiles.h"

namespace {

TEST(BrowserProfilesApple, FirefoxIsFoundUnderAnAbsoluteHome) {
    struct Case {
        std::optional<std::string> home;
        std::vector<std::string> roots;
    };
    for (const Case& c : std::vector<Case>{
             {"/Users/ada", {"/Users/ada/Library/Application Support/Firefox"}},
             {"Users/ada", {}},
             {"", {}},
             {std::nullopt, {}},
         }) {
        if (c.home) {
            setenv("HOME", c.home->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        EXPECT_EQ(platform::firefoxRoots({}), c.roots) << c.home.value_or("(unset)");
        EXPECT_TRUE(platform::chromiumFoldersInUse({}).empty());
    }
}

}  // namespace

// The browser scripts through the real script tool.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/workspace.h"
#include "tabs/script_runner.h"
#include "tabs/tab_collection.h"

namespace {

bool runs(const char* name) {
    const auto apps = platform::runningApplications();
    return std::any_of(apps.begin(), apps.end(),
                       [&](const auto& app) { return app.localizedName == name; });
}

// A browser that does not run answers nothing and is not launched to answer.
TEST(ScriptsApple, ABrowserThatDoesNotRunIsNotLaunched) {
    if (runs("Safari")) GTEST_SKIP() << "Safari runs";
    EXPECT_EQ(tabs::runAppleScript(tabs::browserScript("Safari", "URL of every document")), "");
    EXPECT_FALSE(runs("Safari"));
}

// A list comes back item by item after unit separators, whatever its items hold.
TEST(ScriptsApple, AListAnswersInItsOwnForm) {
    if (!runs("Finder")) GTEST_SKIP() << "no graphical session";
    const auto answer = tabs::runAppleScript(tabs::browserScript("Finder", "name of every disk"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("\x1f")) << *answer;
    std::vector<recognition::TabInfo> tabs;
    tabs::pairAnswers(*answer, *answer, tabs);
    for (const auto& tab : tabs) EXPECT_EQ(tab.url, tab.title);
}

}  // namespace

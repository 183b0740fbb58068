// The script runner when its tool does not exist.
#include <gtest/gtest.h>

#include <chrono>

#include "support/proc_counts.h"
#include "tabs/script_runner.h"

namespace {

TEST(ScriptRunnerMissingTool, AbsentAtOnce) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(tabs::runAppleScript("return 1"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_TRUE(support::noChildren());
}

}  // namespace

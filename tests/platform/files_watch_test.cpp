// Folder watches on each platform: a change in the folder runs the work; the folder removed or
// moved away runs it once more and ends the watch, and nothing made in its place is heard.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dispatch.h"
#include "platform/files.h"

namespace {

using namespace std::chrono_literals;

// Turns the main loop until done says so or two seconds passed.
bool runUntil(const std::function<bool()>& done) {
    const platform::Deadline deadline = platform::now() + 2s;
    for (;;) {
        if (done()) return true;
        if (platform::now() >= deadline) return false;
        platform::runMainLoopUntil(platform::now() + 10ms);
    }
}

void quietFor(std::chrono::milliseconds time) {
    platform::runMainLoopUntil(platform::now() + time);
}

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

TEST(FilesWatch, AFolderThatGoesEndsItsWatch) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> end;
    };
    const std::vector<Case> cases = {
        {"removed",
         [](const std::string& folder) {
             unlink((folder + "/a").c_str());
             rmdir(folder.c_str());
         }},
        {"moved away",
         [](const std::string& folder) { rename(folder.c_str(), (folder + ".moved").c_str()); }},
    };
    for (const Case& c : cases) {
        char base[] = "/tmp/mm-watch-XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        const std::string folder = std::string(base) + "/folder";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        int runs = 0;
        const platform::FolderWatch watch = platform::watchFolder(folder, [&runs] { ++runs; });
        ASSERT_TRUE(platform::watching(watch)) << c.what;
        touch(folder + "/a");
        EXPECT_TRUE(runUntil([&] { return runs > 0; })) << c.what << ": a new file unheard";
        // Past the rest between runs, so that what follows is heard apart.
        quietFor(4 * platform::restBetweenRuns);
        const int before = runs;
        c.end(folder);
        EXPECT_TRUE(runUntil([&] { return !platform::watching(watch); })) << c.what;
        EXPECT_TRUE(runUntil([&] { return runs > before; })) << c.what << ": its going ran nothing";
        // Whatever of the going is still resting runs in this while.
        quietFor(10 * platform::restBetweenRuns);
        const int gone = runs;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        touch(folder + "/b");
        quietFor(4 * platform::restBetweenRuns);
        EXPECT_EQ(runs, gone) << c.what << ": a folder made in its place was heard";
        EXPECT_EQ(std::system(("rm -rf '" + std::string(base) + "'").c_str()), 0);
    }
}

#if defined(__linux__)
// A browser appends to a log it keeps open: each write is heard, not only the file's closing. (A
// folder's vnode source on macOS hears only the folder's entries; there the browsers whose files
// are read replace them by a rename.)
TEST(FilesWatch, AFileWrittenInPlaceIsHeard) {
    char base[] = "/tmp/mm-watch-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string folder = base;
    std::ofstream log(folder + "/log", std::ios::binary);
    log << "a" << std::flush;
    int runs = 0;
    const platform::FolderWatch watch = platform::watchFolder(folder, [&runs] { ++runs; });
    ASSERT_TRUE(platform::watching(watch));
    for (int write = 1; write <= 2; ++write) {
        quietFor(4 * platform::restBetweenRuns);
        const int before = runs;
        log << "b" << std::flush;
        EXPECT_TRUE(runUntil([&] { return runs > before; })) << "write " << write << " unheard";
    }
    log.close();
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}
#endif

TEST(FilesWatch, NoFolderNoWatch) {
    EXPECT_FALSE(platform::watchFolder("/nonexistent/folder", [] {}));
    EXPECT_FALSE(platform::watching(nullptr));
}

}  // namespace

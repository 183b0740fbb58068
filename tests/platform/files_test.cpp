// The stamps of paths that are mostly absent: whatever way such a path comes, it is seen at the
// next look.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(PathStamps, AnAbsentPathIsSeenAtTheNextLookWhicheverWayItComes) {
    struct Case {
        const char* what;
        std::string below;  // the path asked about, below the case's folder
        std::function<void(const std::string& folder, const std::string& path)> make;
    };
    const std::vector<Case> cases = {
        {"made in the folder", "b", [](auto&, auto& path) { fs::create_directory(path); }},
        {"made with the folder between", "b/c/d",
         [](auto&, auto& path) { fs::create_directories(path); }},
        {"renamed into place", "b/c",
         [](auto& folder, auto& path) {
             fs::create_directories(folder + "/elsewhere/c");
             fs::rename(folder + "/elsewhere", folder + "/b");
             (void)path;
         }},
        {"a link to a folder", "b/c",
         [](auto& folder, auto&) {
             fs::create_directories(folder + "/target/c");
             fs::create_directory_symlink(folder + "/target", folder + "/b");
         }},
        {"the folder above replaced", "b",
         [](auto& folder, auto&) {
             fs::create_directories(folder + "-new/b");
             fs::rename(folder, folder + "-old");
             fs::rename(folder + "-new", folder);
         }},
    };
    // Each case's folder is asked about too, just before the path below it, in the second round:
    // then the folder's own answer stands for it as the folder above.
    for (const bool foldersAsked : {false, true}) {
        SCOPED_TRACE(foldersAsked ? "each folder asked about before its path" : "paths alone");
        char dir[] = "/tmp/mm-stamps-XXXXXX";
        const std::string root = mkdtemp(dir);
        std::vector<std::string> paths, asked;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            fs::create_directory(root + "/" + std::to_string(i));
            paths.push_back(root + "/" + std::to_string(i) + "/" + cases[i].below);
            if (foldersAsked) asked.push_back(root + "/" + std::to_string(i));
            asked.push_back(paths.back());
        }
        // The stamps of the paths alone, out of an answer about all that was asked.
        const std::size_t step = foldersAsked ? 2 : 1;
        platform::PathStamps stamps;
        auto look = [&] {
            const auto all = stamps.of(asked);
            std::vector<std::optional<platform::FileStamp>> found;
            for (std::size_t i = step - 1; i < all.size(); i += step) found.push_back(all[i]);
            return found;
        };
        // Folders that have been still for a second, so that their stamps stand for what is absent.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        for (const auto& stamp : look()) EXPECT_EQ(stamp, std::nullopt);
        for (const auto& stamp : look()) EXPECT_EQ(stamp, std::nullopt);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            cases[i].make(root + "/" + std::to_string(i), paths[i]);
            const auto now = look();
            for (std::size_t j = 0; j < cases.size(); ++j) {
                EXPECT_EQ(now[j], j <= i ? platform::stampOf(paths[j]) : std::nullopt)
                    << cases[j].what << ", after " << cases[i].what;
                if (j <= i) {
                    EXPECT_NE(now[j], std::nullopt) << cases[j].what;
                }
            }
        }
        fs::remove_all(paths[0]);
        EXPECT_EQ(look()[0], std::nullopt) << "gone again";
        fs::remove_all(root);
    }
}

}  // namespace

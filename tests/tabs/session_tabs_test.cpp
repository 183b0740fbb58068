// The session files of profiles in use, read as they change, in folders the test writes.
#include "tabs/session_tabs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/browser_profiles_fake.h"
#include "platform/workspace.h"
#include "support/child.h"
#include "support/mozlz4_writer.h"
#include "support/snss_writer.h"
#include "support/tab_printing.h"
#include "support/tabs_of.h"
#include "tabs/session_state.h"

namespace {

using recognition::TabInfo;
using support::SnssWriter;
namespace fs = std::filesystem;

// A user-data folder in use, by a browser whose pid the platform cannot name unless given.
platform::ChromiumFolder folder(std::string path, std::optional<std::int32_t> holder = {}) {
    return platform::ChromiumFolder{std::move(path), holder};
}

class SessionTabs : public ::testing::Test {
protected:
    SessionTabs() {
        char dir[] = "/tmp/mm-profiles-XXXXXX";
        root_ = mkdtemp(dir);
        fakes::browserProfiles().chromiumFolders = {folder(root_ + "/chromium")};
    }
    ~SessionTabs() override {
        fakes::browserProfiles().chromiumFolders.clear();
        tabs();  // forgets what it kept
        fs::remove_all(root_);
    }

    std::string sessions(const std::string& profile = "Default") {
        const std::string path = root_ + "/chromium/" + profile + "/Sessions";
        fs::create_directories(path);
        return path;
    }
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static void append(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    }
    // Later writes in the same clock tick must still be seen as changes.
    static void touch(const std::string& path, int seconds) {
        const auto when = fs::last_write_time(path) + std::chrono::seconds(seconds);
        fs::last_write_time(path, when);
    }
    static std::vector<TabInfo> tabs() {
        std::vector<recognition::BrowserTabs> found;
        tabs::appendSessionTabs({}, found);
        return support::tabsOf(found);
    }

    std::string root_;
};

const std::string meet = "https://meet.google.com/abc-defg-hij";

// Only the records after the header, for appending.
std::string records(SnssWriter& w) {
    return w.bytes().substr(8);
}

TEST_F(SessionTabs, FollowsTheCurrentFileAsItGrowsAndIsReplaced) {
    const std::string dir = sessions();
    write(dir + "/Session_100", SnssWriter().window(1, 10, "https://old/").marker().bytes());
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://old/", ""}}));

    // A newer file without a whole state yet leaves the older one current.
    write(dir + "/Session_200", SnssWriter().window(1, 10, meet, u"Meet").bytes());
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://old/", ""}}));
    SnssWriter marker;
    append(dir + "/Session_200", records(marker.marker()));
    touch(dir + "/Session_200", 1);
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{meet, "Meet"}}));

    // Appended records, one of them written in two parts.
    SnssWriter more;
    const std::string added = records(more.tabWindow(1, 11)
                                          .tabIndex(11, 1)
                                          .navigation(11, 0, "https://second/", u"2")
                                          .selectedTab(1, 1));
    append(dir + "/Session_200", added.substr(0, added.size() - 3));
    touch(dir + "/Session_200", 2);
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{meet, "Meet"}}));
    append(dir + "/Session_200", added.substr(added.size() - 3));
    touch(dir + "/Session_200", 3);
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://second/", "2"}}));

    // Written anew in place, as the browser does: truncated, then a whole state that is no
    // smaller than what it replaced. Read whole again, not as an append.
    const std::string inPlace = "https://in-place/" + std::string(400, 'p');
    const std::string rewritten = SnssWriter().window(3, 30, inPlace).marker().bytes();
    ASSERT_GE(rewritten.size(), fs::file_size(dir + "/Session_200"));
    write(dir + "/Session_200", rewritten);
    touch(dir + "/Session_200", 5);
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{inPlace, ""}}));

    // Replaced by a rename, with a smaller file and with a larger one: read whole again.
    for (const std::string& url :
         {std::string("https://renamed/"), "https://renamed-larger/" + std::string(800, 'r')}) {
        write(dir + "/next", SnssWriter().window(5, 50, url).marker().bytes());
        fs::rename(dir + "/next", dir + "/Session_200");
        EXPECT_EQ(tabs(), (std::vector<TabInfo>{{url, ""}}));
    }

    // Overwritten with something else: that file gives nothing, the older one is current again.
    write(dir + "/Session_200", "not a session log at all");
    touch(dir + "/Session_200", 4);
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://old/", ""}}));
}

TEST_F(SessionTabs, EveryProfileOfEveryFolderInUse) {
    write(sessions("Default") + "/Session_1",
          SnssWriter().window(1, 1, "https://d/").marker().bytes());
    write(sessions("Profile 2") + "/Session_1",
          SnssWriter().window(1, 1, "https://p2/").marker().bytes());
    write(sessions("Guest Profile") + "/Session_1",
          SnssWriter().window(1, 1, "https://guest/").marker().bytes());
    // A browser whose folder is itself the profile.
    fs::create_directories(root_ + "/opera/Sessions");
    write(root_ + "/opera/Sessions/Session_7",
          SnssWriter().window(1, 1, "https://o/").marker().bytes());
    fakes::browserProfiles().chromiumFolders = {folder(root_ + "/chromium"),
                                                folder(root_ + "/opera")};
    EXPECT_EQ(tabs(),
              (std::vector<TabInfo>{{"https://d/", ""}, {"https://p2/", ""}, {"https://o/", ""}}));

    // A folder no longer in use gives nothing.
    fakes::browserProfiles().chromiumFolders = {folder(root_ + "/opera")};
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://o/", ""}}));
}

// A file that is refused gives no tab, and the older files behind it none either.
TEST_F(SessionTabs, AFifoOrAnOversizedFileIsNotRead) {
    const std::string dir = sessions();
    write(dir + "/Session_1", SnssWriter().window(1, 1, "https://good/").marker().bytes());
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://good/", ""}}));
    ASSERT_EQ(mkfifo((dir + "/Session_3").c_str(), 0600), 0);
    EXPECT_EQ(tabs(), std::vector<TabInfo>{});
    fs::remove(dir + "/Session_3");
    fs::create_symlink("/dev/zero", dir + "/Session_2");
    EXPECT_EQ(tabs(), std::vector<TabInfo>{});
    fs::remove(dir + "/Session_2");
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://good/", ""}}));

    // A log the browser keeps appending to: up to 64 MiB its meeting stays, a byte past them it
    // does not.
    constexpr std::uint64_t limit = 64u << 20;
    const std::string log = dir + "/Session_4";
    write(log, SnssWriter().window(1, 1, meet, u"Meet").marker().bytes());
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{meet, "Meet"}}));
    // Records of a command this reader passes over, each at most 2 + 65535 bytes, the last one
    // ending on the limit's last byte.
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        for (std::uint64_t size = fs::file_size(log); size < limit;) {
            const std::uint64_t left = limit - size;
            // Never so close to the limit that less than a record is left.
            const std::uint64_t whole =
                left <= 65537 ? left : std::min<std::uint64_t>(65537, left - 3);
            SnssWriter pad;
            out << records(pad.record(13, std::string(whole - 3, '\0')));
            size += whole;
        }
    }
    ASSERT_EQ(fs::file_size(log), limit);
    touch(log, 1);
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{meet, "Meet"}}));
    fs::resize_file(log, limit + 1);
    EXPECT_EQ(tabs(), std::vector<TabInfo>{});
}

// A file is the earlier run's only when written clearly before the browser started: file times may
// lag a clock tick behind and start times are rounded down to one, so 50 ms earlier still counts
// as this run's, and a millisecond more does not.
TEST(SessionState, AFileIsAnEarlierRunsOnlyWhenClearlyOlderThanTheBrowser) {
    constexpr std::int64_t started = 1'000'000'000'000, ms = 1'000'000;
    struct Case {
        std::int64_t written;
        std::optional<std::int64_t> browserStarted;
        bool earlier;
    };
    for (const Case& c : std::vector<Case>{{started - 51 * ms, started, true},
                                           {started - 50 * ms, started, false},
                                           {started + 10 * ms, started, false},
                                           {started - 3600'000 * ms, std::nullopt, false}}) {
        platform::FileStamp stamp;
        stamp.modifiedNs = c.written;
        EXPECT_EQ(tabs::fromEarlierRun(stamp, c.browserStarted), c.earlier)
            << (c.written - started) / ms << " ms";
    }
}

// A Firefox session of one window whose selected tab is at url.
std::string firefoxFile(const std::string& url) {
    const std::string json = R"({"windows":[{"tabs":[{"entries":[{"url":")" + url +
                             R"(","title":"T"}],"index":1}],"selected":1}],"_closedWindows":[]})";
    return support::mozLz4(json);
}

TEST_F(SessionTabs, FirefoxProfilesInUse) {
    const std::string root = root_ + "/firefox";
    const std::string elsewhere = root_ + "/kept-elsewhere";
    for (const std::string& folder :
         {root + "/abc.default/sessionstore-backups", root + "/def.other/sessionstore-backups",
          elsewhere + "/sessionstore-backups", root_ + "/escaped/sessionstore-backups"}) {
        fs::create_directories(folder);
    }
    write(root + "/profiles.ini",
          "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\nDefault=1\n\n"
          "[Profile1]\nName=elsewhere\nIsRelative=0\nPath=" +
              elsewhere +
              "\n\n"
              "[Profile2]\nName=escape\nIsRelative=1\nPath=../escaped\n\n"
              "[General]\nVersion=2\n");
    write(root + "/installs.ini", "[3B6073811A6ABF12]\nDefault=def.other\nLocked=1\n");
    // Each Firefox saves its session once it runs.
    auto save = [&] {
        write(root + "/abc.default/sessionstore-backups/recovery.jsonlz4",
              firefoxFile("https://a/"));
        write(root + "/def.other/sessionstore-backups/recovery.jsonlz4", firefoxFile("https://d/"));
        write(elsewhere + "/sessionstore-backups/recovery.jsonlz4", firefoxFile("https://e/"));
        write(root_ + "/escaped/sessionstore-backups/recovery.jsonlz4", firefoxFile("https://x/"));
    };
    save();
    fakes::browserProfiles().chromiumFolders.clear();
    fakes::browserProfiles().firefoxRoots = {root};

    EXPECT_EQ(tabs(), std::vector<TabInfo>{}) << "no Firefox runs";
    support::HeldLock escaped(root_ + "/escaped/.parentlock");
    support::HeldLock other(root + "/def.other/.parentlock");
    support::HeldLock kept(elsewhere + "/.parentlock");
    {
        support::HeldLock running(root + "/abc.default/.parentlock");
        save();
        EXPECT_EQ(tabs(), (std::vector<TabInfo>{
                              {"https://a/", "T"}, {"https://e/", "T"}, {"https://d/", "T"}}));
    }
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://e/", "T"}, {"https://d/", "T"}}))
        << "a profile whose Firefox ended gives nothing";

    // Between Firefox's two renames the file is absent: the last answer stands.
    const std::string file = elsewhere + "/sessionstore-backups/recovery.jsonlz4";
    fs::rename(file, elsewhere + "/sessionstore-backups/recovery.baklz4");
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://e/", "T"}, {"https://d/", "T"}}));
    write(file + ".tmp", firefoxFile(meet));
    fs::rename(file + ".tmp", file);
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{meet, "T"}, {"https://d/", "T"}}));
    // A file that is no session gives nothing.
    write(file + ".tmp", "mozLz40\0garbage");
    fs::rename(file + ".tmp", file);
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://d/", "T"}}));
    fakes::browserProfiles().firefoxRoots.clear();
}

// A root's installs.ini that is not there is looked for again only once the root changes, which
// its coming changes: so one written while Firefox runs, or removed, is seen at the next look.
TEST_F(SessionTabs, AnInstallsIniThatComesOrGoesIsSeen) {
    const std::string root = root_ + "/firefox";
    fs::create_directories(root + "/def.other/sessionstore-backups");
    write(root + "/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n");
    write(root + "/def.other/sessionstore-backups/recovery.jsonlz4", firefoxFile(meet));
    support::HeldLock running(root + "/def.other/.parentlock");
    fakes::browserProfiles().chromiumFolders.clear();
    fakes::browserProfiles().firefoxRoots = {root};
    // A root still for a second stands for what is not in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(tabs(), std::vector<TabInfo>{});
    EXPECT_EQ(tabs(), std::vector<TabInfo>{});
    write(root + "/installs.ini", "[3B6073811A6ABF12]\nDefault=def.other\nLocked=1\n");
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{meet, "T"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fs::remove(root + "/installs.ini");
    EXPECT_EQ(tabs(), std::vector<TabInfo>{});
    fakes::browserProfiles().firefoxRoots.clear();
}

// A session file written before the browser that now holds the profile started is an earlier
// run's, crashed or quit: it gives no tab until this run writes its own.
TEST_F(SessionTabs, AnEarlierRunsFileGivesNoTab) {
    support::Child browser("/bin/sleep", {"sleep", "60"});
    const auto started = platform::processStartedAt(browser.pid());
    ASSERT_TRUE(started.has_value());
    const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(30);
    auto fromBefore = [&](const std::string& path) { fs::last_write_time(path, before); };

    const std::string dir = sessions();
    write(dir + "/Session_100", SnssWriter().window(1, 10, meet, u"Meet").marker().bytes());
    fromBefore(dir + "/Session_100");
    fakes::browserProfiles().chromiumFolders = {folder(root_ + "/chromium", browser.pid())};
    EXPECT_EQ(tabs(), std::vector<TabInfo>{}) << "the crashed run's Meet tab";
    fakes::browserProfiles().chromiumFolders = {folder(root_ + "/chromium")};
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{meet, "Meet"}})) << "a holder with no pid of ours";
    fakes::browserProfiles().chromiumFolders = {folder(root_ + "/chromium", browser.pid())};
    // This run's first file, until it holds a whole state, leaves the old one, which is no tab.
    write(dir + "/Session_200", SnssWriter().window(1, 10, "https://new/").bytes());
    EXPECT_EQ(tabs(), std::vector<TabInfo>{});
    SnssWriter marker;
    append(dir + "/Session_200", records(marker.marker()));
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://new/", ""}}));

    // Firefox's recovery file, read under the new run's lock.
    fakes::browserProfiles().chromiumFolders.clear();
    const std::string root = root_ + "/firefox";
    const std::string file = root + "/p.default/sessionstore-backups/recovery.jsonlz4";
    fs::create_directories(root + "/p.default/sessionstore-backups");
    write(root + "/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
    support::HeldLock firefox(root + "/p.default/.parentlock");
    write(file, firefoxFile("https://us02web.zoom.us/j/85012345678"));
    fromBefore(file);
    fakes::browserProfiles().firefoxRoots = {root};
    EXPECT_EQ(tabs(), std::vector<TabInfo>{}) << "the killed run's Zoom tab";
    write(file, firefoxFile("https://example.com/"));
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://example.com/", "T"}}));
    fakes::browserProfiles().firefoxRoots.clear();
}

// A real session of many tabs with their history runs to megabytes, and compresses poorly.
TEST_F(SessionTabs, AFirefoxSessionOfSomeMegabytesIsRead) {
    std::string json = R"({"windows":[{"tabs":[)";
    std::uint64_t seed = 42;
    auto word = [&] {
        std::string w;
        for (int i = 0; i < 24; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            w.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[(seed >> 33) % 36]);
        }
        return w;
    };
    constexpr int count = 4000;
    for (int tab = 0; tab < count; ++tab) {
        json += R"({"entries":[)";
        for (int entry = 0; entry < 8; ++entry) {
            json += R"({"url":"https://)" + word() + ".example/" + word() + R"(","title":")" +
                    word() + R"("},)";
        }
        json += R"({"url":"https://example.com/)" + std::to_string(tab) + R"(","title":"T"}],)";
        json += R"("index":9},)";
    }
    json += R"({"entries":[{"url":"https://us02web.zoom.us/j/85012345678","title":"Zoom"}],)"
            R"("index":1}],"selected":)" +
            std::to_string(count + 1) + "}]}";
    const std::string compressed = support::mozLz4(json);
    ASSERT_GT(json.size(), 3u << 20);
    ASSERT_GT(compressed.size(), 1u << 20);

    const std::string root = root_ + "/firefox";
    fs::create_directories(root + "/big.default/sessionstore-backups");
    write(root + "/profiles.ini", "[Profile0]\nName=big\nIsRelative=1\nPath=big.default\n");
    support::HeldLock firefox(root + "/big.default/.parentlock");
    write(root + "/big.default/sessionstore-backups/recovery.jsonlz4", compressed);
    fakes::browserProfiles().chromiumFolders.clear();
    fakes::browserProfiles().firefoxRoots = {root};
    EXPECT_EQ(tabs(), (std::vector<TabInfo>{{"https://us02web.zoom.us/j/85012345678", "Zoom"}}));
    fakes::browserProfiles().firefoxRoots.clear();
}

// A profile whose last window closed is left out of the browser's list of open profiles, once
// the browser has written that list after the profile's session file last changed.
TEST_F(SessionTabs, AClosedProfileGivesNoTab) {
    write(sessions("Default") + "/Session_1",
          SnssWriter().window(1, 1, "https://d/").marker().bytes());
    const std::string closed = sessions("Profile 1") + "/Session_1";
    write(closed, SnssWriter().window(1, 1, meet, u"Meet").marker().bytes());
    const std::string localState = root_ + "/chromium/Local State";
    const std::vector<TabInfo> both = {{"https://d/", ""}, {meet, "Meet"}};
    const std::vector<TabInfo> defaultOnly = {{"https://d/", ""}};
    EXPECT_EQ(tabs(), both) << "no Local State";

    write(localState, R"({"profile":{"last_active_profiles":["Default"],"info_cache":{}}})");
    touch(localState, 1);
    EXPECT_EQ(tabs(), defaultOnly);

    // Opened again: its session is written before the list is.
    touch(closed, 2);
    EXPECT_EQ(tabs(), both);
    write(localState, R"({"profile":{"last_active_profiles":["Default","Profile 1"]}})");
    touch(localState, 3);
    EXPECT_EQ(tabs(), both);

    for (const char* state : {R"({"profile":{}})", R"({"profile":{"last_active_profiles":7}})",
                              "not json", R"({"profile":{"last_active_profiles":["Default"]})"}) {
        write(localState, state);
        touch(localState, 4);
        EXPECT_EQ(tabs(), both) << state << ": a list that cannot be read names no profile closed";
        touch(localState, -4);
    }
}

// Read access taken away and given back, the modification time unchanged: each of the four is
// seen again at once. Root reads whatever the permissions say, so as root the test reads as
// nobody.
TEST_F(SessionTabs, AccessGivenBackIsSeenAgain) {
    const std::string dir = sessions();
    write(dir + "/Session_1", SnssWriter().window(1, 1, meet, u"Meet").marker().bytes());
    const std::string root = root_ + "/firefox";
    fs::create_directories(root + "/p.default/sessionstore-backups");
    const std::string ini = root + "/profiles.ini";
    write(ini, "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
    support::HeldLock firefox(root + "/p.default/.parentlock");
    const std::string session = root + "/p.default/sessionstore-backups/recovery.jsonlz4";
    write(session, firefoxFile("https://us02web.zoom.us/j/85012345678"));
    fakes::browserProfiles().firefoxRoots = {root};
    const std::vector<TabInfo> both = {{meet, "Meet"},
                                       {"https://us02web.zoom.us/j/85012345678", "T"}};
    // Nobody keeps root's group, so the group's bits count for it as well.
    const auto readable = fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec;
    const bool asNobody = geteuid() == 0;
    auto become = [&](uid_t user) {
        if (asNobody) {
            ASSERT_EQ(seteuid(user), 0);
        }
    };
    for (auto it = fs::recursive_directory_iterator(root_);
         it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), readable, fs::perm_options::add);
    fs::permissions(root_, readable, fs::perm_options::add);
    become(65534);
    EXPECT_EQ(tabs(), both);
    for (const std::string& path : {root_ + "/chromium", dir, session, ini}) {
        SCOPED_TRACE(path);
        const auto before = fs::status(path).permissions();
        const auto modified = fs::last_write_time(path);
        become(0);
        fs::permissions(path, fs::perms::none);
        become(65534);
        EXPECT_NE(tabs(), both) << "not readable";
        become(0);
        fs::permissions(path, before);
        fs::last_write_time(path, modified);
        become(65534);
        EXPECT_EQ(tabs(), both) << "readable again";
    }
    become(0);
    fakes::browserProfiles().firefoxRoots.clear();
}

}  // namespace

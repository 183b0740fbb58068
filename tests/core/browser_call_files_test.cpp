// A browser call's start and end as the cycle decides them from session files the test writes in
// the browsers' formats, with who records as the fake audio seam tells it: every change of tab,
// of recording and of file that the browsers make in a call, without a browser.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/cycle.h"
#include "fakes/audio_hal_fake.h"
#include "fakes/browser_profiles_fake.h"
#include "fakes/workspace_fake.h"
#include "support/mozlz4_writer.h"
#include "support/output_capture.h"
#include "support/snss_writer.h"

namespace {

namespace fs = std::filesystem;
using support::SnssWriter;

const std::string meet = "https://meet.google.com/abc-defg-hij";
const std::string other = "https://example.com/";

constexpr std::int32_t browserPid = 900;  // the Chromium that holds the user-data folder
constexpr std::int32_t helperPid = 901;   // its audio helper
constexpr std::int32_t strangerPid = 950;
constexpr platform::AudioObjectID device = 50;

// Only the records after the header, for appending.
std::string records(const SnssWriter& w) {
    return w.bytes().substr(8);
}

// Tab 10 on Meet at place 0, tab 11 on another page at place 1, the one given selected.
std::string twoTabs(bool meetSelected) {
    SnssWriter w;
    w.windowType(1, 0);
    for (const std::int32_t tab : {10, 11}) {
        w.tabIndex(tab, tab - 10).tabWindow(1, tab);
        w.navigation(tab, 0, tab == 10 ? meet : other, u"").selectedNavigation(tab, 0);
    }
    const std::int32_t selected = meetSelected ? 10 : 11;
    return w.selectedTab(1, selected - 10).activated(selected).marker().bytes();
}

// Tab 10 on Meet, 11 on another page and 12 on a Teams call, in one window, the one given
// selected.
std::string threeTabs(std::int32_t selected) {
    SnssWriter w;
    w.windowType(1, 0);
    const std::string urls[] = {meet, other, "https://teams.live.com/meet/9312345678901"};
    for (const std::int32_t tab : {10, 11, 12}) {
        w.tabIndex(tab, tab - 10).tabWindow(1, tab);
        w.navigation(tab, 0, urls[tab - 10], u"").selectedNavigation(tab, 0);
    }
    return w.selectedTab(1, selected - 10).activated(selected).marker().bytes();
}

// Firefox's session: one window with the Meet tab and another, or, when two, the Meet tab alone
// in a second window, the first window's other tab selected. Firefox writes the page's title as
// it was when it last saved.
std::string firefoxSession(bool meetSelected, bool twoWindows = false,
                           const std::string& meetTitle = "Meet") {
    const std::string meetTab = R"({"entries":[{"url":")" + meet + R"(","title":")" + meetTitle +
                                R"(","ID":4}],"index":1})";
    const std::string otherTab =
        R"({"entries":[{"url":")" + other + R"(","title":"Example","ID":3}],"index":1})";
    if (twoWindows)
        return R"({"windows":[{"tabs":[)" + otherTab + R"(],"selected":1},{"tabs":[)" + meetTab +
               R"(],"selected":1}]})";
    return R"({"windows":[{"tabs":[)" + otherTab + "," + meetTab + R"(],"selected":)" +
           (meetSelected ? "2" : "1") + "}]}";
}

// The steps below act on the fixture, so all of it is theirs to use.
class BrowserCallFiles : public ::testing::Test {
public:
    void SetUp() override {
        char dir[] = "/tmp/mm-calls-XXXXXX";
        root_ = mkdtemp(dir);
        fakes::workspace().processes = {{helperPid, {{}, browserPid}}, {browserPid, {{}, 1}}};
        fakes::audioHal()
            .values[{platform::audioSystemObject, platform::defaultInputDeviceSelector}] = device;
        record(std::nullopt);
        core::lastDetected = false;
        core::lastApp.clear();
    }
    void TearDown() override {
        fakes::browserProfiles().chromiumFolders.clear();
        fakes::browserProfiles().firefoxRoots.clear();
        firefox_.reset();
        cycle();  // forgets the browsers
        fakes::workspace().processes.clear();
        fakes::audioHal().recordings.clear();
        fs::remove_all(root_);
    }

    // Who records from the default device: that process, with its stream so titled, or nobody.
    void record(std::optional<std::int32_t> pid, std::optional<std::string> title = std::nullopt) {
        fakes::audioHal().values[{device, platform::deviceIsRunningSomewhereSelector}] =
            pid ? 1 : 0;
        fakes::audioHal().recordings[device] =
            pid ? std::vector<platform::Recording>{{*pid, std::nullopt, std::move(title)}}
                : std::vector<platform::Recording>{};
    }

    std::string sessions(const std::string& kind = "Session_") {
        const std::string folder = root_ + "/chromium/Default/Sessions";
        fs::create_directories(folder);
        fakes::browserProfiles().chromiumFolders = {{root_ + "/chromium", browserPid}};
        return folder + "/" + kind + "13442186439334331";
    }
    static void write(const std::string& path, const std::string& bytes, bool append = false) {
        std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
    }

    std::string firefoxProfile() {
        const std::string root = root_ + "/firefox";
        const std::string profile = root + "/p.default";
        if (!firefox_) {
            fs::create_directories(profile + "/sessionstore-backups");
            std::ofstream(root + "/profiles.ini") << "[Profile0]\nPath=p.default\nIsRelative=1\n";
            firefox_ = std::make_unique<support::HeldLock>(profile + "/.parentlock");
            fakes::browserProfiles().firefoxRoots = {root};
        }
        return profile;
    }
    // Firefox writes its file anew and renames it into place.
    void saveFirefox(const std::string& json) {
        const std::string file = firefoxProfile() + "/sessionstore-backups/recovery.jsonlz4";
        write(file + ".tmp", support::mozLz4(json));
        fs::rename(file + ".tmp", file);
    }
    std::int32_t firefoxPid() const { return firefox_->pid(); }

    // What one cycle wrote: "start <app>", "end <app>", or nothing.
    std::string cycle() {
        core::evaluate();
        const std::string written = capture_.take();
        if (written.empty()) return "";
        const auto line = nlohmann::json::parse(written);
        return (line.at("detected").get<bool>() ? "start " : "end ") +
               line.at("app").get<std::string>();
    }

    std::string root_;
    std::unique_ptr<support::HeldLock> firefox_;
    support::OutputCapture capture_;
};

// The user activates the tab with that id, which stands at that place of the one window.
std::function<void(BrowserCallFiles&)> activate(std::int32_t tab, std::int32_t place) {
    return [=](BrowserCallFiles& f) {
        f.write(f.sessions(), records(SnssWriter().selectedTab(1, place).activated(tab)), true);
    };
}

// What the browser or the user does, then the cycle's line.
struct Step {
    const char* what;
    std::function<void(BrowserCallFiles&)> act;
    std::string line;
};

class Rows : public BrowserCallFiles {
public:
    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            if (step.act) step.act(*this);
            const std::string line = cycle();
            // A failure's message goes to standard output, which the fixture captures.
            if (line != step.line)
                std::fprintf(stderr, "%s: \"%s\", not \"%s\"\n", step.what, line.c_str(),
                             step.line.c_str());
            EXPECT_EQ(line, step.line) << step.what;
        }
    }
};

TEST_F(Rows, ChromiumMeetMovedRightThenTheTabNowFirstActivated) {
    run({{"Meet selected", [](auto& f) { f.write(f.sessions(), twoTabs(true)); },
          "start Google Meet"},
         {"Meet moved right (Ctrl+Shift+PgDn)",
          [](auto& f) {
              f.write(f.sessions(), records(SnssWriter().tabIndex(11, 0).tabIndex(10, 1)), true);
          },
          ""},
         {"the tab now first activated (Ctrl+1)",
          [](auto& f) { f.write(f.sessions(), records(SnssWriter().activated(11)), true); },
          "end Google Meet"},
         {"Meet activated at its new place (Ctrl+2)", activate(10, 1), "start Google Meet"}});
}

TEST_F(Rows, ChromiumOtherMovedLeftThenMeetActivatedWhereItStood) {
    run({{"the other tab selected", [](auto& f) { f.write(f.sessions(), twoTabs(false)); }, ""},
         {"moved left, then Meet activated (Ctrl+2)",
          [](auto& f) {
              f.write(f.sessions(),
                      records(SnssWriter().tabIndex(11, 0).tabIndex(10, 1).activated(10)), true);
          },
          "start Google Meet"}});
}

// In a call, the user looks something up in another tab and comes back: one call. Hanging up
// leaves the page on "You left the meeting", which the file never says: the end comes with the
// recording's. Joining again on the same page starts it again.
TEST_F(Rows, ChromiumCallThroughTabSwitchesUntilTheRecordingStops) {
    run({{"Meet selected, not yet joined", [](auto& f) { f.write(f.sessions(), twoTabs(true)); },
          "start Google Meet"},
         {"joined: the browser's helper records", [](auto& f) { f.record(helperPid); }, ""},
         {"another tab looked at", activate(11, 1), ""},
         {"back on the call", activate(10, 0), ""},
         {"hung up, the page left on screen", [](auto& f) { f.record(std::nullopt); },
          "end Google Meet"},
         {"a later cycle", nullptr, ""},
         {"joined again", [](auto& f) { f.record(helperPid); }, "start Google Meet"},
         {"hung up, and the page reloaded at once: a new visit, which counts as before",
          [](auto& f) {
              f.record(std::nullopt);
              f.write(f.sessions(),
                      records(SnssWriter().navigation(10, 1, meet, u"").selectedNavigation(10, 1)),
                      true);
          },
          ""}});
}

// A browser records for more than calls: a meeting tab in the background is in no call until the
// user shows it while the browser records, and then stays in it.
TEST_F(Rows, ChromiumRecordingWithTheMeetTabInTheBackground) {
    run({{"another tab selected, nobody records",
          [](auto& f) { f.write(f.sessions(), twoTabs(false)); }, ""},
         {"another program records", [](auto& f) { f.record(strangerPid); }, ""},
         {"the browser records", [](auto& f) { f.record(helperPid); }, ""},
         {"the Meet tab shown", activate(10, 0), "start Google Meet"},
         {"the other tab shown again", activate(11, 1), ""},
         {"it stops", [](auto& f) { f.record(std::nullopt); }, "end Google Meet"}});
}

// A call left on its page, which the user then leaves in the background: another page that
// records later starts no meeting, and a Teams call joined in another tab is Teams throughout,
// though the user looks at the old Meet page during it.
TEST_F(Rows, ChromiumALeftCallInTheBackgroundStaysLeft) {
    run({{"in a Meet call",
          [](auto& f) {
              f.write(f.sessions(), threeTabs(10));
              f.record(helperPid);
          },
          "start Google Meet"},
         {"hung up", [](auto& f) { f.record(std::nullopt); }, "end Google Meet"},
         {"another page shown", activate(11, 1), ""},
         {"it records for a while", [](auto& f) { f.record(helperPid); }, ""},
         {"it stops", [](auto& f) { f.record(std::nullopt); }, ""},
         {"the Teams tab shown", activate(12, 2), "start Microsoft Teams"},
         {"joined", [](auto& f) { f.record(helperPid); }, ""},
         {"a look at the old Meet page", activate(10, 0), ""},
         {"back on Teams", activate(12, 2), ""},
         {"hung up", [](auto& f) { f.record(std::nullopt); }, "end Microsoft Teams"}});
}

TEST_F(Rows, ChromiumAppWindow) {
    run({{"a Meet --app= window",
          [](auto& f) {
              f.write(f.sessions("Apps_"), SnssWriter().appWindow(1, 10, meet).marker().bytes());
          },
          "start Google Meet"},
         {"closed",
          [](auto& f) {
              f.write(f.sessions("Apps_"), records(SnssWriter().windowClosed(1)), true);
          },
          "end Google Meet"}});
}

// Firefox saves the session some seconds after the window of the call has closed, and that save
// may still list it: the call ends with the recording.
TEST_F(Rows, FirefoxWindowOfTheCallClosed) {
    run({{"the call's tab in a window of its own",
          [](auto& f) { f.saveFirefox(firefoxSession(true, true)); }, "start Google Meet"},
         {"Firefox records", [](auto& f) { f.record(f.firefoxPid()); }, ""},
         {"the window closed, the file not yet saved", [](auto& f) { f.record(std::nullopt); },
          "end Google Meet"},
         {"a save that still lists it", [](auto& f) { f.saveFirefox(firefoxSession(true, true)); },
          ""}});
}

// Hanging up leaves the page on "You left the meeting", and Firefox saves that title; joining
// again on the same page records at once, while the file keeps the old title for a while.
TEST_F(Rows, FirefoxJoinedAgainWhileItsFileStillSaysTheCallWasLeft) {
    run({{"in a call", [](auto& f) { f.saveFirefox(firefoxSession(true)); }, "start Google Meet"},
         {"Firefox records", [](auto& f) { f.record(f.firefoxPid()); }, ""},
         {"hung up", [](auto& f) { f.record(std::nullopt); }, "end Google Meet"},
         {"the left page saved",
          [](auto& f) { f.saveFirefox(firefoxSession(true, false, "You left the meeting")); }, ""},
         {"joined again", [](auto& f) { f.record(f.firefoxPid()); }, "start Google Meet"},
         {"hung up again", [](auto& f) { f.record(std::nullopt); }, "end Google Meet"}});
}

TEST_F(Rows, FirefoxRecordingWhileAnotherTabIsShown) {
    run({{"another tab selected", [](auto& f) { f.saveFirefox(firefoxSession(false)); }, ""},
         {"Firefox records", [](auto& f) { f.record(f.firefoxPid()); }, ""},
         {"the Meet tab shown", [](auto& f) { f.saveFirefox(firefoxSession(true)); },
          "start Google Meet"},
         {"the other tab shown again", [](auto& f) { f.saveFirefox(firefoxSession(false)); }, ""},
         {"the Meet tab closed while Firefox goes on recording, as for dictation",
          [](auto& f) {
              f.saveFirefox(
                  R"({"windows":[{"tabs":[{"entries":[{"url":"https://example.com/","ID":3}],"index":1}],"selected":1}]})");
          },
          "end Google Meet"}});
}

// Firefox names its stream after the page that records, as the page was titled then.
TEST_F(Rows, FirefoxRecordingNamedAfterItsPage) {
    run({{"a Meet tab behind the page shown", [](auto& f) { f.saveFirefox(firefoxSession(false)); },
          ""},
         {"the page shown records", [](auto& f) { f.record(f.firefoxPid(), "Example"); }, ""},
         {"it stops", [](auto& f) { f.record(std::nullopt); }, ""},
         {"a Meet tab opened and joined before Firefox saves",
          [](auto& f) { f.record(f.firefoxPid(), "Meet - abc-defg-hij"); }, "start Google Meet"},
         {"saved, the call's tab behind another",
          [](auto& f) { f.saveFirefox(firefoxSession(false, false, "Meet - abc-defg-hij")); }, ""},
         {"hung up", [](auto& f) { f.record(std::nullopt); }, "end Google Meet"},
         {"the left page shown, its title as in the call",
          [](auto& f) { f.saveFirefox(firefoxSession(true, false, "Meet - abc-defg-hij")); }, ""}});
}

}  // namespace

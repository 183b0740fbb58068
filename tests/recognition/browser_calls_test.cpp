// Which browser tabs count, cycle after cycle, as browsers record and stop: tables of cycles.
#include "recognition/browser_calls.h"

#include <gtest/gtest.h>

#include <map>

#include "support/tab_printing.h"

namespace {

using recognition::BrowserTab;
using recognition::BrowserTabs;

const std::string meet = "https://meet.google.com/abc-defg-hij";
const std::string zoom = "https://us02web.zoom.us/j/85012345678";
const std::string teams = "https://teams.live.com/meet/9312345678901";
const std::string other = "https://example.com/";

// A tab on url, shown or not, in its first visit unless another is named.
BrowserTab tab(const std::string& url, bool shown, const std::string& visit = "1",
               const std::string& title = "") {
    return BrowserTab{{url, title}, shown, visit + " " + url};
}

using C = recognition::Counted;
constexpr C selected = C::selected, atStart = C::shownAtStart, inCall = C::shownInCall,
            named = C::namedByRecording, byTitle = C::recordingTitle;

struct Step {
    std::vector<BrowserTabs> browsers;
    std::vector<bool> recording;
    std::vector<std::string> counted;  // the URLs of the tabs that count, in order
    std::vector<C> why;
    std::vector<std::string> titles{};  // what the first browser's recordings are named
};

BrowserTabs browser(const std::string& key, std::vector<BrowserTab> tabs) {
    return BrowserTabs{key, std::nullopt, std::nullopt, std::move(tabs)};
}

struct Case {
    const char* what;
    std::vector<Step> steps;
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        recognition::BrowserCalls calls;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            std::vector<recognition::BrowserTabs> browsers = step.browsers;
            for (std::size_t b = 0; b < browsers.size(); ++b)
                browsers[b].records = step.recording[b];
            if (!browsers.empty()) browsers[0].recordedTitles = step.titles;
            std::vector<C> why;
            const auto counted = recognition::tabsThatCount(browsers, calls, &why);
            std::vector<std::string> urls;
            for (const auto& t : counted) urls.push_back(t.url);
            EXPECT_EQ(urls, step.counted) << c.what << ", cycle " << i + 1;
            EXPECT_EQ(why, step.why) << c.what << ", cycle " << i + 1;
        }
    }
}

TEST(BrowserCalls, WhichTabsCountFromCycleToCycle) {
    const BrowserTabs onCall = browser("a", {tab(meet, true)});
    BrowserTabs leftCall = onCall;
    leftCall.tabs.front().info.title = "You left the meeting";
    const BrowserTabs lookingElsewhere = browser("a", {tab(meet, false), tab(other, true)});
    const std::vector<Case> cases = {
        {"a browser that never records: each window's selected tab",
         {{{lookingElsewhere}, {false}, {other}, {selected}}}},
        {"a browser that records: its call before the others' selected tabs",
         {{{browser("b", {tab(zoom, true)}), onCall},
           {false, true},
           {meet, zoom},
           {atStart, selected}}}},
        {"the call ends with the recording, while the tab stays on the page",
         {{{onCall}, {true}, {meet}, {atStart}},
          {{onCall}, {false}, {}, {}},
          {{onCall}, {false}, {}, {}}}},
        {"a meeting tab in the background while another page records is no call",
         {{{lookingElsewhere}, {false}, {other}, {selected}},
          {{lookingElsewhere}, {true}, {other}, {selected}},
          {{lookingElsewhere}, {false}, {other}, {selected}},
          {{onCall}, {false}, {meet}, {selected}}}},
        {"a left page in the background while another page records stays left",
         {{{onCall}, {true}, {meet}, {atStart}},
          {{onCall}, {false}, {}, {}},
          {{lookingElsewhere}, {false}, {other}, {selected}},
          {{lookingElsewhere}, {true}, {other}, {selected}},
          {{lookingElsewhere}, {false}, {other}, {selected}}}},
        {"a new visit of the page counts again",
         {{{onCall}, {true}, {meet}, {atStart}},
          {{onCall}, {false}, {}, {}},
          {{browser("a", {tab(meet, true, "2")})}, {false}, {meet}, {selected}}}},
        {"recording again on the page shown counts again",
         {{{onCall}, {true}, {meet}, {atStart}},
          {{onCall}, {false}, {}, {}},
          {{onCall}, {true}, {meet}, {atStart}}}},
        // The file may still give the title of the left call when the user joins again.
        {"joining again on the page whose call was left",
         {{{onCall}, {true}, {meet}, {atStart}},
          {{leftCall}, {false}, {}, {}},
          {{leftCall}, {true}, {meet, meet}, {atStart, atStart}},
          {{leftCall}, {false}, {}, {}}}},
        {"a page left before the browser was seen to record counts by its title",
         {{{leftCall}, {true}, {meet}, {selected}}}},
        {"the call's page shown a save before the recording began, another shown since",
         {{{onCall}, {false}, {meet}, {selected}},
          {{lookingElsewhere}, {true}, {meet, other}, {atStart, selected}}}},
        {"a page joined within one save is in the call from the save that shows it",
         {{{lookingElsewhere}, {false}, {other}, {selected}},
          {{lookingElsewhere}, {true}, {other}, {selected}},
          {{browser("a", {tab(meet, true), tab(other, false)})}, {true}, {meet}, {inCall}},
          {{lookingElsewhere}, {true}, {meet, other}, {inCall, selected}},
          {{lookingElsewhere}, {false}, {other}, {selected}}}},
        {"two windows showing meeting tabs when it begins: both, in the windows' order",
         {{{browser("a", {tab(zoom, true), tab(meet, true)})},
           {true},
           {zoom, meet},
           {atStart, atStart}}}},
        {"a left Meet looked at during a Teams call joins it, and Teams stays first",
         {{{browser("a", {tab(meet, false), tab(teams, true)})}, {false}, {teams}, {selected}},
          {{browser("a", {tab(meet, false), tab(teams, true)})}, {true}, {teams}, {atStart}},
          {{browser("a", {tab(meet, true), tab(teams, false)})},
           {true},
           {teams, meet},
           {atStart, inCall}},
          {{browser("a", {tab(meet, false), tab(teams, true)})},
           {true},
           {teams, meet},
           {atStart, inCall}},
          {{browser("a", {tab(meet, true), tab(teams, false)})}, {false}, {}, {}}}},
        {"a closed call tab leaves the call",
         {{{browser("a", {tab(meet, true), tab(other, false)})}, {true}, {meet}, {atStart}},
          {{browser("a", {tab(other, true)})}, {true}, {other}, {selected}}}},
        {"a page that is no meeting is not held",
         {{{browser("a", {tab(other, true)})}, {true}, {other}, {selected}},
          {{browser("a", {tab(other, true)})}, {false}, {other}, {selected}}}},
        {"a tab whose browser gives no visit is never held",
         {{{browser("a", {BrowserTab{{meet, ""}, true}})}, {true}, {meet}, {selected}},
          {{browser("a", {BrowserTab{{meet, ""}, true}})}, {false}, {meet}, {selected}}}},
        {"another browser's call is its own",
         {{{onCall, browser("b", {tab(meet, true)})},
           {true, false},
           {meet, meet},
           {atStart, selected}},
          {{onCall, browser("b", {tab(meet, true)})}, {false, false}, {meet}, {selected}}}},
        {"a browser that ended is forgotten with its call",
         {{{onCall}, {true}, {meet}, {atStart}},
          {{}, {}, {}, {}},
          {{onCall}, {false}, {meet}, {selected}}}},
    };
    runCases(cases);
}

// A browser that names its stream after the page that records says which page that is.
TEST(BrowserCalls, AStreamNamedAfterItsPageSaysWhichTabIsTheCall) {
    const std::string call = "Meet - abc-defg-hij";
    const BrowserTab meetBehind = tab(meet, false, "1", call);
    const BrowserTab recorderShown = tab(other, true, "1", "Recorder");
    const BrowserTab meetShown = tab(meet, true, "1", call);
    const std::vector<Case> cases = {
        {"the named page, shown or not",
         {{{browser("a", {meetBehind, recorderShown})},
           {true},
           {meet, meet, other},
           {named, named, selected},
           {call}}}},
        {"a page that is no meeting: a meeting tab behind it is no call",
         {{{browser("a", {meetBehind, tab(other, true, "1", "Recorder")})},
           {true},
           {other, other},
           {named, named},
           {"Recorder"}}}},
        {"a meeting page the file has not saved yet stands by the title, then by its tab",
         {{{browser("a", {recorderShown})}, {true}, {"", other}, {byTitle, selected}, {call}},
          {{browser("a", {meetShown, tab(other, false, "1", "Recorder")})},
           {true},
           {meet, meet},
           {named, named},
           {call}},
          {{browser("a", {meetShown})}, {false}, {}, {}}}},
        {"a call that ended before the file saved its page: the page is over",
         {{{browser("a", {recorderShown})}, {true}, {"", other}, {byTitle, selected}, {call}},
          {{browser("a", {meetShown})}, {false}, {}, {}}}},
        {"a name of no page and no meeting: the pages shown decide",
         {{{browser("a", {meetShown, tab(other, false)})},
           {true},
           {meet, meet},
           {atStart, atStart},
           {"RecordStream"}}}},
    };
    runCases(cases);
}

TEST(BrowserCalls, ARecordingIsTheBrowsersWhenItOrAnAncestorIsItsProcess) {
    // pid: parent. 300 is a helper of the browser (100) through a zygote (200); 7 is its own
    // parent, as a reused pid can make it.
    const std::map<std::int32_t, std::int32_t> parents = {
        {300, 200}, {200, 100}, {100, 1}, {400, 1}, {7, 7}};
    const recognition::ProcessLookup lookUp =
        [&](std::int32_t pid) -> std::optional<platform::ProcessApplication> {
        const auto at = parents.find(pid);
        if (at == parents.end()) return std::nullopt;
        return platform::ProcessApplication{{}, at->second};
    };
    const BrowserTabs chromium{"c", 100, std::nullopt};
    const BrowserTabs flatpak{"f", std::nullopt, "org.chromium.Chromium"};
    const BrowserTabs chrome{"m", 55, "com.google.Chrome"};
    const BrowserTabs unnamed{"u", 0, std::nullopt};
    struct Case {
        const char* what;
        const BrowserTabs& browser;
        platform::Recording recording;
        bool its;
    };
    const std::vector<Case> cases = {
        {"the main process", chromium, {100, std::nullopt}, true},
        {"a helper below it", chromium, {300, std::nullopt}, true},
        {"another program", chromium, {400, std::nullopt}, false},
        {"a loop of parents", chromium, {7, std::nullopt}, false},
        {"unknown", chromium, {std::nullopt, std::nullopt}, false},
        {"a holder with no pid of ours, and the first process, whose parent is 0",
         unnamed,
         {1, std::nullopt},
         false},
        {"the sandbox's id", flatpak, {std::nullopt, "org.chromium.Chromium"}, true},
        {"a helper's bundle identifier", chrome, {std::nullopt, "com.google.Chrome.helper"}, true},
        {"an identifier that only begins alike",
         chrome,
         {std::nullopt, "com.google.Chromecast"},
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recognition::recordsFrom(c.browser, {c.recording}, lookUp), c.its) << c.what;
}

}  // namespace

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
const std::string other = "https://example.com/";

// A tab on url, shown or not, in its first visit unless another is named.
BrowserTab tab(const std::string& url, bool shown, const std::string& visit = "1") {
    return BrowserTab{{url, ""}, shown, visit + " " + url};
}

struct Step {
    std::vector<BrowserTabs> browsers;
    std::vector<bool> recording;
    std::vector<std::string> counted;  // the URLs of the tabs that count, in order
    std::vector<bool> byRecording;
};

BrowserTabs browser(const std::string& key, std::vector<BrowserTab> tabs) {
    return BrowserTabs{key, std::nullopt, std::nullopt, std::move(tabs)};
}

TEST(BrowserCalls, WhichTabsCountFromCycleToCycle) {
    const BrowserTabs inCall = browser("a", {tab(meet, true)});
    BrowserTabs leftCall = inCall;
    leftCall.tabs.front().info.title = "You left the meeting";
    const BrowserTabs lookingElsewhere = browser("a", {tab(meet, false), tab(other, true)});
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a browser that never records: each window's selected tab",
         {{{lookingElsewhere}, {false}, {other}, {false}}}},
        {"a browser that records: every tab, its own before the others'",
         {{{browser("b", {tab(zoom, true)}), lookingElsewhere},
           {false, true},
           {meet, other, zoom},
           {true, true, false}}}},
        {"the call ends with the recording, while the tab stays on the page",
         {{{inCall}, {true}, {meet}, {true}},
          {{inCall}, {false}, {}, {}},
          {{inCall}, {false}, {}, {}}}},
        {"a meeting tab not shown while it recorded is over once shown",
         {{{lookingElsewhere}, {true}, {meet, other}, {true, true}}, {{inCall}, {false}, {}, {}}}},
        {"a new visit of the page counts again",
         {{{inCall}, {true}, {meet}, {true}},
          {{inCall}, {false}, {}, {}},
          {{browser("a", {tab(meet, true, "2")})}, {false}, {meet}, {false}}}},
        {"recording again counts again",
         {{{inCall}, {true}, {meet}, {true}},
          {{inCall}, {false}, {}, {}},
          {{inCall}, {true}, {meet}, {true}}}},
        // The file may still give the title of the left call when the user joins again.
        {"joining again on the page whose call was left",
         {{{inCall}, {true}, {meet}, {true}},
          {{leftCall}, {false}, {}, {}},
          {{leftCall}, {true}, {meet, meet}, {true, true}},
          {{leftCall}, {false}, {}, {}}}},
        {"a page left before the browser was seen to record counts by its title",
         {{{leftCall}, {true}, {meet}, {true}}}},
        {"a page that is no meeting is not held",
         {{{browser("a", {tab(other, true)})}, {true}, {other}, {true}},
          {{browser("a", {tab(other, true)})}, {false}, {other}, {false}}}},
        {"a tab whose browser gives no visit is never held",
         {{{browser("a", {BrowserTab{{meet, ""}, true}})}, {true}, {meet}, {true}},
          {{browser("a", {BrowserTab{{meet, ""}, true}})}, {false}, {meet}, {false}}}},
        {"another browser's call is its own",
         {{{inCall, browser("b", {tab(meet, true)})}, {true, false}, {meet, meet}, {true, false}},
          {{inCall, browser("b", {tab(meet, true)})}, {false, false}, {meet}, {false}}}},
        {"a browser that ended is forgotten with its call",
         {{{inCall}, {true}, {meet}, {true}},
          {{}, {}, {}, {}},
          {{inCall}, {false}, {meet}, {false}}}},
    };
    for (const Case& c : cases) {
        recognition::BrowserCalls calls;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            std::vector<recognition::BrowserTabs> browsers = step.browsers;
            for (std::size_t b = 0; b < browsers.size(); ++b)
                browsers[b].records = step.recording[b];
            std::vector<bool> byRecording;
            const auto counted = recognition::tabsThatCount(browsers, calls, &byRecording);
            std::vector<std::string> urls;
            for (const auto& t : counted) urls.push_back(t.url);
            EXPECT_EQ(urls, step.counted) << c.what << ", cycle " << i + 1;
            EXPECT_EQ(byRecording, step.byRecording) << c.what << ", cycle " << i + 1;
        }
    }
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

// The Firefox session reader over files and JSON that the test writes in the browser's format.
#include "tabs/firefox_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/mozlz4_writer.h"
#include "support/tab_printing.h"

namespace {

using nlohmann::json;
using recognition::TabInfo;
using Tabs = std::optional<std::vector<TabInfo>>;

const std::string zoom = "https://us02web.zoom.us/wc/85012345678/join";

// The selected tab of each window, of all that a file gives.
Tabs shownOf(const std::optional<std::vector<recognition::BrowserTab>>& all) {
    if (!all) return std::nullopt;
    std::vector<TabInfo> shown;
    for (const auto& tab : *all) {
        if (tab.shown) shown.push_back(tab.info);
    }
    return shown;
}

json entry(const std::string& url, const std::string& title = "") {
    return {{"url", url}, {"title", title}, {"ID", 1}, {"children", json::array()}};
}

// A tab whose pages are a, b, c, the second current.
json tab(json entries, json index = 2) {
    json t = {{"entries", std::move(entries)}, {"lastAccessed", 1700000000000}, {"hidden", false}};
    if (!index.is_null()) t["index"] = index;
    return t;
}

json threePages() {
    return tab({entry("https://a/"), entry(zoom, "Zoom"), entry("https://c/")});
}

json window(json tabs, json selected = 1) {
    json w = {{"tabs", std::move(tabs)}, {"_closedTabs", json::array()}, {"width", 1024}};
    if (!selected.is_null()) w["selected"] = selected;
    return w;
}

json session(json windows) {
    return {{"version", {"sessionrestore", 1}},
            {"windows", std::move(windows)},
            {"_closedWindows", json::array()},
            {"selectedWindow", 1}};
}

TEST(FirefoxSession, Walk) {
    const json other = tab({entry("https://other/", "Other")}, 1);
    struct Case {
        const char* what;
        json session;
        Tabs tabs;
    };
    const std::vector<Case> cases = {
        {"the selected tab's current entry", session({window({other, threePages()}, 2)}),
         std::vector<TabInfo>{{zoom, "Zoom"}}},
        {"selected 0 means the first", session({window({other, threePages()}, 0)}),
         std::vector<TabInfo>{{"https://other/", "Other"}}},
        {"selected missing means the first", session({window({other, threePages()}, nullptr)}),
         std::vector<TabInfo>{{"https://other/", "Other"}}},
        {"selected past the end means the last", session({window({other, threePages()}, 9)}),
         std::vector<TabInfo>{{zoom, "Zoom"}}},
        {"selected not a number means the first", session({window({other, threePages()}, "2")}),
         std::vector<TabInfo>{{"https://other/", "Other"}}},
        {"index 0 means the newest entry",
         session({window({tab({entry("https://a/"), entry(zoom)}, 0)})}),
         std::vector<TabInfo>{{zoom, ""}}},
        {"index missing means the newest entry",
         session({window({tab({entry("https://a/"), entry(zoom)}, nullptr)})}),
         std::vector<TabInfo>{{zoom, ""}}},
        {"index past the end means the newest entry",
         session({window({tab({entry(zoom), entry("https://b/")}, 7)})}),
         std::vector<TabInfo>{{"https://b/", ""}}},
        {"a tab with no entries gives nothing", session({window({tab(json::array(), 1)})}),
         std::vector<TabInfo>{}},
        {"two windows, the meeting in the second",
         session({window({other}), window({threePages()})}),
         std::vector<TabInfo>{{"https://other/", "Other"}, {zoom, "Zoom"}}},
        {"closed tabs and windows do not count",
         [&] {
             json s = session({window({other})});
             s["windows"][0]["_closedTabs"] = {{{"state", threePages()}}};
             s["_closedWindows"] = {window({threePages()})};
             return s;
         }(),
         std::vector<TabInfo>{{"https://other/", "Other"}}},
        {"subframes of an entry are not entries",
         session({window({tab({{{"url", "https://a/"}, {"children", {entry(zoom)}}}}, 1)})}),
         std::vector<TabInfo>{{"https://a/", ""}}},
        {"no windows", json{{"version", 1}}, std::vector<TabInfo>{}},
        {"not an object", json::array({1, 2}), std::vector<TabInfo>{}},
    };
    for (const Case& c : cases) {
        const std::string text = c.session.dump();
        EXPECT_EQ(tabs::firefoxTabs(text), c.tabs) << c.what;
        // The same through the file, compressed by the library and by hand.
        EXPECT_EQ(shownOf(tabs::readFirefoxSession(support::mozLz4(text))), c.tabs) << c.what;
        EXPECT_EQ(shownOf(tabs::readFirefoxSession(support::mozLz4Literals(text))), c.tabs)
            << c.what;
    }
}

// Every tab counts while Firefox records: each window's tabs in their order, the selected one
// marked, each visit known by its entry's id, or by its place where the entry has none.
TEST(FirefoxSession, EveryTabOfEachWindow) {
    using recognition::BrowserTab;
    json first = entry("https://a/", "A");
    first["ID"] = 7;
    json noId = entry(zoom, "Zoom");
    noId.erase("ID");
    const json s = session({window({tab({first}, 1), tab({noId}, 1)}, 2), window({threePages()})});
    const std::vector<BrowserTab> expected = {
        {{"https://a/", "A"}, false, "7 https://a/"},
        {{zoom, "Zoom"}, true, "0/2/1 " + zoom},
        {{zoom, "Zoom"}, true, "1 " + zoom},
    };
    EXPECT_EQ(tabs::firefoxWindowTabs(s.dump()), expected);
}

// A page may set its title to half a surrogate pair, which Firefox writes as a lone escape and
// reads back as U+FFFD; the rest of the file stands.
TEST(FirefoxSession, LoneSurrogatesInTitles) {
    const auto twoTabs = [](const std::string& otherTitle, const std::string& zoomTitle) {
        return R"({"windows":[{"tabs":[{"entries":[{"url":"https://a/","title":")" + otherTitle +
               R"("}],"index":1},{"entries":[{"url":"https://us02web.zoom.us/j/1","title":")" +
               zoomTitle + R"("}],"index":1}],"selected":2}]})";
    };
    const std::string zoomUrl = "https://us02web.zoom.us/j/1";
    struct Case {
        const char* what;
        std::string other, zoom;
        std::string title;  // of the selected Zoom tab, as read
    };
    const std::vector<Case> cases = {
        {"a lone high one in another tab", R"(Unread \ud83d)", "Zoom", "Zoom"},
        {"a lone low one in another tab", R"(\udc00x)", "Zoom", "Zoom"},
        {"a lone high one at the end of the selected tab's title", "", R"(Zoom \uD83D)",
         "Zoom \xef\xbf\xbd"},
        {"two high ones", "", R"(\ud83d\ud83dZoom)", "\xef\xbf\xbd\xef\xbf\xbdZoom"},
        {"a low one before a high one", "", R"(\ude00\ud83d)", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a whole pair stays", "", R"(Zoom \ud83d\ude00)", "Zoom \xf0\x9f\x98\x80"},
        {"an escaped backslash before u is no escape", R"(\\ud83d)", R"(C:\\udc00)", "C:\\udc00"},
    };
    for (const Case& c : cases) {
        const std::string text = twoTabs(c.other, c.zoom);
        EXPECT_EQ(tabs::firefoxTabs(text), (std::vector<TabInfo>{{zoomUrl, c.title}})) << c.what;
        EXPECT_EQ(shownOf(tabs::readFirefoxSession(support::mozLz4(text))),
                  (std::vector<TabInfo>{{zoomUrl, c.title}}))
            << c.what;
    }
}

// A page can make its title, and a link its URL, millions of characters long; what is read of
// them is cut between two characters at the bounds.
TEST(FirefoxSession, HugeTextsAreCut) {
    std::string title;
    for (int i = 0; i < 1'000'000; ++i) title += "\xc3\xa9";
    const std::string url = "https://us02web.zoom.us/j/1?" + std::string(100000, 'q');
    const std::string text = R"({"windows":[{"tabs":[{"entries":[{"url":")" + url +
                             R"(","title":"a)" + title + R"("}],"index":1}],"selected":1}]})";
    const auto found = tabs::readFirefoxSession(support::mozLz4(text));
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ(found->front().info.url, url.substr(0, recognition::urlLimit));
    // One ASCII byte, then two-byte characters: the cut falls before the one that would not fit.
    EXPECT_EQ(found->front().info.title, "a" + title.substr(0, recognition::titleLimit - 2));
}

// A URL written all in escapes of six bytes for one: what is read of it still fills the limit.
TEST(FirefoxSession, AnEscapedTextIsReadUpToTheLimit) {
    std::string escaped;
    for (int i = 0; i < 20000; ++i) escaped += "\\u0071";
    const std::string text =
        R"({"windows":[{"tabs":[{"entries":[{"url":"https://us02web.zoom.us/j/1?)" + escaped +
        R"("}],"index":1}],"selected":1}]})";
    const auto found = tabs::readFirefoxSession(support::mozLz4(text));
    ASSERT_TRUE(found && found->size() == 1);
    const std::string url = "https://us02web.zoom.us/j/1?" + std::string(20000, 'q');
    EXPECT_EQ(found->front().info.url, url.substr(0, recognition::urlLimit));
}

// What no JSON reader takes, in a short title and far into a long one, which is cut before it:
// either way the session is refused, as it always was; a lone surrogate is mended either way.
TEST(FirefoxSession, WhatIsCutOffIsStillChecked) {
    struct Case {
        const char* what;
        std::string bad;
        bool read;
    };
    const std::vector<Case> cases = {
        {"a byte that is no UTF-8", "\xff", false},
        {"an overlong form", "\xc0\xaf", false},
        {"a surrogate in UTF-8", "\xed\xa0\x80", false},
        {"a sequence cut short by the quote", "\xe2\x82", false},
        {"a control character", "\x01", false},
        {"an unknown escape", "\\x", false},
        {"an escape of no hex digits", "\\u12g4", false},
        {"a lone surrogate", "\\ud83d", true},
        {"a four-byte character", "\xf0\x9f\x98\x80", true},
    };
    for (const Case& c : cases) {
        for (const std::size_t before : {std::size_t(3), std::size_t(100000)}) {
            const std::string text = R"({"windows":[{"tabs":[{"entries":[{"url":")" + zoom +
                                     R"(","title":")" + std::string(before, 'a') + c.bad +
                                     R"(b"}],"index":1}],"selected":1}]})";
            EXPECT_EQ(tabs::readFirefoxSession(support::mozLz4(text)).has_value(), c.read)
                << c.what << " after " << before << " bytes";
        }
    }
}

TEST(FirefoxSession, BadInputGivesNothing) {
    const std::string text = session({window({threePages()})}).dump();
    const std::string good = support::mozLz4(text);
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "[";
    struct Case {
        const char* what;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"wrong magic", "mozLz41" + good.substr(7)},
        {"size 0", support::mozLz4Header(0) + good.substr(12)},
        {"size over the limit", support::mozLz4Header((128u << 20) + 1) + good.substr(12)},
        {"size larger than the block gives",
         support::mozLz4Header(text.size() + 1) + good.substr(12)},
        {"truncated block", good.substr(0, good.size() - 5)},
        {"corrupt block", support::mozLz4Header(text.size()) + std::string(40, '\xff')},
        {"only the header", good.substr(0, 12)},
        {"empty", ""},
        {"invalid UTF-8",
         support::mozLz4Literals(
             R"({"windows":[{"tabs":[{"entries":[{"url":"https://caf\xc3("}]}]}]})")},
        {"nested too deep", support::mozLz4Literals(R"({"windows":)" + deep)},
        {"trailing text", support::mozLz4Literals(text + "x")},
    };
    for (const Case& c : cases) EXPECT_EQ(tabs::readFirefoxSession(c.file), std::nullopt) << c.what;
}

}  // namespace

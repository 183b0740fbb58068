// The Chromium session log reader over logs that the test writes in the browser's format.
#include "tabs/chromium_session.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/snss_writer.h"
#include "support/tab_printing.h"

namespace {

using recognition::TabInfo;
using support::SnssWriter;

std::vector<TabInfo> read(const std::string& bytes) {
    tabs::ChromiumLog log;
    tabs::readChromiumLog(log, bytes);
    return tabs::activeTabs(log);
}

const std::string meet = "https://meet.google.com/abc-defg-hij";

// Window 1 with two tabs: tab 10 at place 0 and selected, tab 11 at place 1 on the Meet page.
SnssWriter twoTabs() {
    SnssWriter w;
    w.window(1, 10, "https://first/").tabWindow(1, 11).tabIndex(11, 1).navigation(11, 0, meet, u"");
    return w;
}

// Tab 10 on Meet at place 0, then tab 11 opened at place 1 and selected, then Meet selected
// again; written whole and marked, each selection with its activation as the browser writes it.
SnssWriter meetThenOther(bool otherSelected = true) {
    SnssWriter w;
    w.windowType(1, 0).tabIndex(10, 0).tabWindow(1, 10).selectedTab(1, 0).activated(10);
    w.navigation(10, 0, meet, u"").selectedNavigation(10, 0).marker();
    w.tabIndex(11, 1).tabWindow(1, 11);
    if (otherSelected) w.selectedTab(1, 1).activated(11);
    w.navigation(11, 0, "https://other/", u"").selectedNavigation(11, 0);
    if (otherSelected) w.selectedTab(1, 0).activated(10);
    return w;
}

// A tab with three pages, the last one current.
SnssWriter& history(SnssWriter& w, std::int32_t window, std::int32_t tab) {
    w.windowType(window, 0).tabWindow(window, tab).tabIndex(tab, 0).selectedTab(window, 0);
    for (int i = 0; i < 3; ++i) w.navigation(tab, i, "https://p" + std::to_string(i) + "/", u"");
    return w.selectedNavigation(tab, 2);
}

TEST(ChromiumSession, Replay) {
    struct Case {
        const char* what;
        std::function<std::string()> log;
        std::vector<TabInfo> tabs;
    };
    const std::vector<Case> cases = {
        {"one window, one tab",
         [] { return SnssWriter().window(1, 10, meet, u"Meet - abc-defg-hij").marker().bytes(); },
         {{meet, "Meet - abc-defg-hij"}}},
        {"windows in order, each its active tab",
         [] {
             return SnssWriter()
                 .window(2, 20, "https://b/")
                 .window(1, 10, "https://a/")
                 .marker()
                 .bytes();
         },
         {{"https://a/", ""}, {"https://b/", ""}}},
        {"a tab moved to another window, where it is selected",
         [] {
             return SnssWriter()
                 .window(1, 10, "https://moved/")
                 .window(2, 20, "https://stays/")
                 .tabWindow(2, 10)
                 .tabIndex(10, 1)
                 .selectedTab(2, 1)
                 .marker()
                 .bytes();
         },
         {{"https://moved/", ""}}},
        {"a closed tab and a closed window",
         [] {
             return SnssWriter()
                 .window(1, 10, "https://a/")
                 .window(2, 20, "https://b/")
                 .window(3, 30, "https://c/")
                 .tabClosed(10)
                 .windowClosed(2)
                 .marker()
                 .bytes();
         },
         {{"https://c/", ""}}},
        {"another tab selected",
         [] { return twoTabs().selectedTab(1, 1).marker().bytes(); },
         {{meet, ""}}},
        // As Chromium 156 writes them: tabs A, B and C, B selected, then B moved one place to the
        // right (Ctrl+Shift+PgDown): only the places change, and C now stands where B was.
        {"the selected tab moved: it stays selected",
         [] {
             SnssWriter w;
             w.window(1, 3, "https://a/")
                 .tabIndex(4, 1)
                 .tabWindow(1, 4)
                 .selectedTab(1, 1)
                 .tabIndex(5, 2)
                 .tabWindow(1, 5)
                 .selectedTab(1, 2)
                 .navigation(4, 0, "https://b/", u"B")
                 .navigation(5, 0, "https://c/", u"C")
                 .selectedTab(1, 1)
                 .marker()
                 .tabIndex(5, 1)
                 .tabIndex(4, 2);
             return w.bytes();
         },
         {{"https://b/", "B"}}},
        {"then another tab selected and moved",
         [] {
             SnssWriter w;
             w.window(1, 3, "https://a/")
                 .tabIndex(4, 1)
                 .tabWindow(1, 4)
                 .navigation(4, 0, "https://b/", u"B")
                 .tabIndex(5, 2)
                 .tabWindow(1, 5)
                 .navigation(5, 0, "https://c/", u"C")
                 .selectedTab(1, 1)
                 .marker()
                 .tabIndex(5, 1)
                 .tabIndex(4, 2)
                 .selectedTab(1, 0)
                 .tabIndex(5, 0)
                 .tabIndex(3, 1)
                 .tabIndex(4, 2);
             return w.bytes();
         },
         {{"https://a/", ""}}},
        // As Chromium 156 writes them when a user activates a tab: a new selected place only
        // when the place changes, then, always, that the tab was activated. Tab 10 (Meet) and tab
        // 11, opened after it and then left for Meet again.
        {"Meet moved right, then the tab now first activated (Ctrl+1)",
         [] { return meetThenOther().tabIndex(11, 0).tabIndex(10, 1).activated(11).bytes(); },
         {{"https://other/", ""}}},
        {"then Meet activated again at its new place (Ctrl+2)",
         [] {
             return meetThenOther()
                 .tabIndex(11, 0)
                 .tabIndex(10, 1)
                 .activated(11)
                 .selectedTab(1, 1)
                 .activated(10)
                 .bytes();
         },
         {{meet, ""}}},
        {"the other tab selected and moved left, then Meet activated where it stood",
         [] {
             return meetThenOther()
                 .selectedTab(1, 1)
                 .activated(11)
                 .tabIndex(11, 0)
                 .tabIndex(10, 1)
                 .activated(10)
                 .bytes();
         },
         {{meet, ""}}},
        {"a tab opened in the background is placed, never activated",
         [] {
             return meetThenOther(false)
                 .tabIndex(12, 2)
                 .tabWindow(1, 12)
                 .navigation(12, 0, "https://us02web.zoom.us/j/85012345678", u"")
                 .bytes();
         },
         {{meet, ""}}},
        // A state written anew: the window's selected place first, then each tab, activated
        // before it has its place.
        {"a whole state written anew: the selected place decides",
         [] {
             SnssWriter w;
             w.windowType(1, 0).selectedTab(1, 0);
             for (const std::int32_t tab : {10, 11}) {
                 w.tabWindow(1, tab)
                     .activated(tab)
                     .navigation(tab, 0, tab == 10 ? meet : "https://other/", u"")
                     .selectedNavigation(tab, 0)
                     .tabIndex(tab, tab - 10);
             }
             return w.marker().bytes();
         },
         {{meet, ""}}},
        {"the selected tab closed: the one activated in its stead",
         [] {
             return meetThenOther()
                 .tabIndex(12, 2)
                 .tabWindow(1, 12)
                 .navigation(12, 0, "https://third/", u"")
                 .tabClosed(10)
                 .tabIndex(11, 0)
                 .tabIndex(12, 1)
                 .activated(12)
                 .bytes();
         },
         {{"https://third/", ""}}},
        {"an app window's tab, which has no place",
         [] { return SnssWriter().appWindow(1, 10, meet).marker().bytes(); },
         {{meet, ""}}},
        {"two tabs at one place: the one placed there last is selected",
         [] {
             return twoTabs()
                 .tabIndex(12, 0)
                 .tabWindow(1, 12)
                 .navigation(12, 0, "https://new/", u"")
                 .selectedTab(1, 0)
                 .marker()
                 .bytes();
         },
         {{"https://new/", ""}}},
        {"a selected tab that closed: the tab at the selected place",
         [] { return twoTabs().selectedTab(1, 1).tabClosed(11).tabIndex(10, 1).marker().bytes(); },
         {{"https://first/", ""}}},
        {"a selected place with no tab: the first tab",
         [] { return twoTabs().selectedTab(1, 5).marker().bytes(); },
         {{"https://first/", ""}}},
        {"back in history",
         [] {
             SnssWriter w;
             return history(w, 1, 10).selectedNavigation(10, 0).marker().bytes();
         },
         {{"https://p0/", ""}}},
        {"pruned from the back",
         [] {
             SnssWriter w;
             return history(w, 1, 10)
                 .selectedNavigation(10, 1)
                 .prunedFromBack(10, 1)
                 .marker()
                 .bytes();
         },
         {{"https://p0/", ""}}},
        {"pruned from the front",
         [] {
             SnssWriter w;
             return history(w, 1, 10).prunedFromFront(10, 2).marker().bytes();
         },
         {{"https://p2/", ""}}},
        // A page after the selected one, so that a selection the prune left unshifted would land
        // past the end and show that last page.
        {"pruned in the middle",
         [] {
             SnssWriter w;
             history(w, 1, 10)
                 .navigation(10, 3, "https://p3/", u"")
                 .navigation(10, 4, "https://p4/", u"")
                 .selectedNavigation(10, 3);
             return w.pruned(10, 1, 2).marker().bytes();
         },
         {{"https://p3/", ""}}},
        {"pruned in the middle, then back by one",
         [] {
             SnssWriter w;
             history(w, 1, 10).navigation(10, 3, "https://p3/", u"").selectedNavigation(10, 3);
             return w.pruned(10, 1, 2).selectedNavigation(10, 0).marker().bytes();
         },
         {{"https://p0/", ""}}},
        {"a selection far from a prune",
         [] {
             SnssWriter w;
             return history(w, 1, 10)
                 .selectedNavigation(10, -2000000000)
                 .pruned(10, 2000000000, 1)
                 .marker()
                 .bytes();
         },
         {{"https://p0/", ""}}},
        {"an unknown command in the middle is skipped",
         [] { return twoTabs().record(99, "anything").selectedTab(1, 1).marker().bytes(); },
         {{meet, ""}}},
        {"a command of the wrong size is skipped",
         [] {
             const std::string selectTab1WithExtra("\x01\0\0\0\x01\0\0\0\0\0\0\0", 12);
             return twoTabs().record(8, selectTab1WithExtra).marker().bytes();
         },
         {{"https://first/", ""}}},
        {"no marker yet", [] { return SnssWriter().window(1, 10, meet).bytes(); }, {}},
        {"a record cut short after the marker",
         [] {
             std::string bytes = SnssWriter().window(1, 10, meet).marker().bytes();
             const std::string next = SnssWriter().selectedTab(1, 3).bytes().substr(8);
             return bytes + next.substr(0, 6);
         },
         {{meet, ""}}},
        {"a record cut short before the marker",
         [] {
             const std::string bytes = SnssWriter().window(1, 10, meet).marker().bytes();
             return bytes.substr(0, bytes.size() - 2);
         },
         {}},
        {"a zero size ends the read",
         [] {
             return SnssWriter().window(1, 10, meet).bytes() + std::string(2, '\0') + "\x01\0\xff";
         },
         {}},
        {"version 1", [] { return SnssWriter(1).window(1, 10, meet).marker().bytes(); }, {}},
        {"version 5", [] { return SnssWriter(5).window(1, 10, meet).marker().bytes(); }, {}},
        {"wrong magic",
         [] { return "SNSX" + SnssWriter().window(1, 10, meet).marker().bytes().substr(4); },
         {}},
        {"popup and app windows count, devtools and untyped ones do not",
         [] {
             return SnssWriter()
                 .window(1, 10, "https://popup/", u"", 1)
                 .window(2, 20, "https://app/", u"", 2)
                 .window(3, 30, "devtools://devtools/", u"", 3)
                 .tabWindow(4, 40)
                 .navigation(40, 0, "https://untyped/", u"")
                 .marker()
                 .bytes();
         },
         {{"https://popup/", ""}, {"https://app/", ""}}},
        {"a lone surrogate in a title is replaced, the tab kept",
         [] { return SnssWriter().window(1, 10, meet, u"Meet \xd800!").marker().bytes(); },
         {{meet, "Meet \xef\xbf\xbd!"}}},
        {"a URL that is not UTF-8 leaves the navigation out",
         [] {
             return SnssWriter()
                 .window(1, 10, "https://a/")
                 .navigation(10, 1, "https://caf\xc3(/", u"")
                 .selectedNavigation(10, 1)
                 .marker()
                 .bytes();
         },
         {{"https://a/", ""}}},
        {"a pickle longer than its record is skipped",
         [] {
             return SnssWriter()
                 .window(1, 10, "https://a/")
                 .record(6, std::string("\xff\0\0\0\x0a\0\0\0\x01\0\0\0", 12))
                 .marker()
                 .bytes();
         },
         {{"https://a/", ""}}},
        {"spaces around a URL and title go; a blank URL is no tab",
         [] {
             return SnssWriter()
                 .window(1, 10, " https://a/\t", u" A ")
                 .window(2, 20, " ", u"blank")
                 .marker()
                 .bytes();
         },
         {{"https://a/", "A"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.log()), c.tabs) << c.what;
}

// Every tab counts while its browser records: each window's tabs in their places, the selected one
// marked, and a visit that a new page of the same tab changes.
TEST(ChromiumSession, EveryTabOfEachWindowInItsPlace) {
    using recognition::BrowserTab;
    SnssWriter w = meetThenOther(false);
    w.tabIndex(11, 0).tabIndex(10, 1).window(2, 20, "https://second/", u"Second").marker();
    tabs::ChromiumLog log;
    tabs::readChromiumLog(log, w.bytes());
    const std::vector<BrowserTab> expected = {
        {{"https://other/", ""}, false, "11/0 https://other/"},
        {{meet, ""}, true, "10/0 " + meet},
        {{"https://second/", "Second"}, true, "20/0 https://second/"},
    };
    EXPECT_EQ(tabs::windowTabs(log), expected);

    tabs::readChromiumLog(
        log, SnssWriter().navigation(10, 1, meet, u"").selectedNavigation(10, 1).bytes().substr(8));
    EXPECT_EQ(tabs::windowTabs(log)[1].visit, "10/1 " + meet) << "the same page visited anew";
}

// The browser appends as it goes, and a read may come between any two of its writes: reading
// the log in two pieces, wherever the cut falls, ends in the same state as reading it whole.
// Records hold up to 64 KiB: a URL that long, or a title of as many UTF-16 units, is cut
// between two characters at the bounds, and never after a lone high surrogate.
TEST(ChromiumSession, HugeTextsAreCut) {
    const std::string url = "https://meet.google.com/abc-defg-hij?" + std::string(50000, 'q');
    std::u16string title(2000, u'\u00e9');
    const std::size_t kept = recognition::titleLimit / 3;
    title[kept - 1] = u'\xd83d';
    title[kept] = u'\xde00';
    const auto tabs = read(SnssWriter().window(1, 10, url, title).marker().bytes());
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].url, url.substr(0, recognition::urlLimit));
    std::string expected;
    for (std::size_t i = 0; i + 1 < kept; ++i) expected += "\xc3\xa9";
    EXPECT_EQ(tabs[0].title, expected);
}

// A log of more tabs, or a tab of more pages, than a browser keeps costs no more than that: what
// is kept is bounded, and the active tabs are still right.
TEST(ChromiumSession, WhatALogKeepsIsBounded) {
    SnssWriter w;
    w.window(1, 10, "https://first/");
    for (int tab = 0; tab < 20000; ++tab)
        w.tabWindow(2, 100000 + tab).navigation(100000 + tab, 0, "https://x/", u"");
    w.windowType(3, 0).tabWindow(3, 30).tabIndex(30, 0).selectedTab(3, 0);
    for (int page = 0; page < 1000; ++page)
        w.navigation(30, page, "https://p" + std::to_string(page) + "/", u"");
    w.selectedNavigation(30, 999).marker();
    tabs::ChromiumLog log;
    tabs::readChromiumLog(log, w.bytes());
    EXPECT_LE(log.tabs.size(), 5000u);
    ASSERT_TRUE(log.tabs.contains(30) || log.tabs.size() == 5000u);
    EXPECT_EQ(tabs::activeTabs(log).front(), (TabInfo{"https://first/", ""}));

    SnssWriter pages;
    pages.windowType(3, 0).tabWindow(3, 30).tabIndex(30, 0).selectedTab(3, 0);
    for (int page = 0; page < 1000; ++page) {
        pages.selectedNavigation(30, page);
        pages.navigation(30, page, "https://p" + std::to_string(page) + "/", u"");
    }
    pages.marker();
    tabs::ChromiumLog one;
    tabs::readChromiumLog(one, pages.bytes());
    EXPECT_LE(one.tabs.at(30).navigations.size(), 24u);
    EXPECT_EQ(tabs::activeTabs(one), (std::vector<TabInfo>{{"https://p999/", ""}}));
    SnssWriter back;
    back.selectedNavigation(30, 994);
    tabs::readChromiumLog(one, back.bytes().substr(8));
    EXPECT_EQ(tabs::activeTabs(one), (std::vector<TabInfo>{{"https://p994/", ""}}));
}

TEST(ChromiumSession, ReadingInPiecesEqualsReadingWhole) {
    SnssWriter w;
    history(w, 1, 10).window(2, 20, meet, u"Meet").selectedNavigation(10, 1).marker();
    w.prunedFromFront(10, 1).tabClosed(20).window(3, 30, "https://z/", u"Z");
    const std::string bytes = w.bytes();
    const std::vector<TabInfo> whole = read(bytes);
    ASSERT_EQ(whole.size(), 2u);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        tabs::ChromiumLog log;
        tabs::readChromiumLog(log, bytes.substr(0, cut));
        ASSERT_LE(log.consumed, cut);
        tabs::readChromiumLog(log, std::string_view(bytes).substr(log.consumed));
        EXPECT_EQ(log.consumed, bytes.size()) << cut;
        EXPECT_EQ(tabs::activeTabs(log), whole) << cut;
    }
}

}  // namespace

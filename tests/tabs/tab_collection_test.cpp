// The tab collection against a fake list of applications and the stand-in script tool.
#include "tabs/tab_collection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fakes/workspace_fake.h"
#include "support/stand_in.h"
#include "support/tab_printing.h"
#include "support/tabs_of.h"

namespace {

using recognition::TabInfo;

// The script that asks a browser, when it runs, for one list, and answers it item by item.
std::string script(const std::string& browser, const std::string& ask) {
    return "if application \"" + browser + "\" is running then\n" + "tell application \"" +
           browser + "\" to set found to " + ask +
           "\n"
           "set AppleScript's text item delimiters to character id 31\n"
           "return (character id 31) & (found as text)\n"
           "end if\n"
           "return \"\"";
}
std::string urlScript(const std::string& browser) {
    return script(browser, "URL of active tab of every window");
}
std::string titleScript(const std::string& browser) {
    return script(browser, "title of active tab of every window");
}
const std::string chromeUrl = urlScript("Google Chrome");
const std::string chromeTitle = titleScript("Google Chrome");
const std::string safariUrl = script("Safari", "URL of every document");
const std::string safariTitle = script("Safari", "name of every document");

std::vector<platform::RunningApplication> running(const std::vector<std::string>& names) {
    std::vector<platform::RunningApplication> apps;
    for (const auto& name : names) apps.push_back({name, std::nullopt});
    return apps;
}

TEST(TabCollection, AsksRunningBrowsersAndPairsTheirAnswers) {
    struct Case {
        const char* what;
        std::vector<std::string> apps;
        std::map<std::string, std::string>
            answers;  // file name in the stand-in's folder to contents
        std::vector<TabInfo> tabs;
        std::vector<std::string> scripts;
    };
    const std::vector<Case> cases = {
        {"no browser running starts no child", {"Finder", "Terminal"}, {}, {}, {}},
        {"three URLs, two titles",
         {"Google Chrome"},
         {{"Google Chrome.url", "https://a.example/, https://b.example/, https://c.example/\n"},
          {"Google Chrome.title", "A, B"}},
         {{"https://a.example/", "A"}, {"https://b.example/", "B"}, {"https://c.example/", ""}},
         {chromeUrl, chromeTitle}},
        {"extra titles are ignored",
         {"Google Chrome"},
         {{"Google Chrome.url", "https://a.example/"}, {"Google Chrome.title", "A, B, C"}},
         {{"https://a.example/", "A"}},
         {chromeUrl, chromeTitle}},
        {"blank URL positions keep the pairing",
         {"Google Chrome"},
         {{"Google Chrome.url", "https://a.example/, , \t \xc2\xa0, https://d.example/"},
          {"Google Chrome.title", "A, B, C, D"}},
         {{"https://a.example/", "A"}, {"https://d.example/", "D"}},
         {chromeUrl, chromeTitle}},
        {"in the tool's own list form, a title holding its separator shifts later titles",
         {"Google Chrome"},
         {{"Google Chrome.url", "https://zoom.us/j/1, https://b.example/"},
          {"Google Chrome.title", "Zoom, Meeting, B"}},
         {{"https://zoom.us/j/1", "Zoom"}, {"https://b.example/", "Meeting"}},
         {chromeUrl, chromeTitle}},
        {"items after unit separators: titles with commas stay on their tabs",
         {"Google Chrome"},
         {{"Google Chrome.url",
           "\x1fhttps://meet.google.com/abc-defg-hij\x1fhttps://b.example/\x1f\x1fhttps://"
           "d.example/"},
          {"Google Chrome.title",
           "\x1fMeet - abc-defg-hij\x1fHello, world, again\x1f"
           "C\x1f D, E "}},
         {{"https://meet.google.com/abc-defg-hij", "Meet - abc-defg-hij"},
          {"https://b.example/", "Hello, world, again"},
          {"https://d.example/", "D, E"}},
         {chromeUrl, chromeTitle}},
        {"one item after a unit separator, and an empty list",
         {"Google Chrome", "Safari"},
         {{"Google Chrome.url", "\x1fhttps://a.example/"},
          {"Google Chrome.title",
           "\x1f"
           "A, B"},
          {"Safari.url", "\x1f"},
          {"Safari.title", "\x1f"}},
         {{"https://a.example/", "A, B"}},
         {chromeUrl, chromeTitle, safariUrl, safariTitle}},
        {"spaces and tabs around items go, inner line breaks stay",
         {"Google Chrome"},
         {{"Google Chrome.url", " https://a.example/ \t, https://b.example/\n, https://c.example/"},
          {"Google Chrome.title", "\tA , B"}},
         {{"https://a.example/", "A"}, {"https://b.example/\n", "B"}, {"https://c.example/", ""}},
         {chromeUrl, chromeTitle}},
        {"an empty URL answer still asks for titles",
         {"Google Chrome"},
         {{"Google Chrome.url", "\n"}, {"Google Chrome.title", "New Tab"}},
         {},
         {chromeUrl, chromeTitle}},
        {"a failing URL script skips the title script", {"Google Chrome"}, {}, {}, {chromeUrl}},
        {"a failing title script drops that browser only",
         {"Google Chrome", "Safari"},
         {{"Google Chrome.url", "https://a.example/"},
          {"Google Chrome.title", "A"},
          {"Google Chrome.title.exit", "1"},
          {"Safari.url", "https://s.example/"},
          {"Safari.title", "S"}},
         {{"https://s.example/", "S"}},
         {chromeUrl, chromeTitle, safariUrl, safariTitle}},
        {"a name differing in case is not asked", {"google chrome", "Safari "}, {}, {}, {}},
        {"the listed browsers come before Safari, in list order",
         {"Safari", "Vivaldi", "Google Chrome"},
         {{"Safari.url", "https://s.example/"},
          {"Safari.title", "S"},
          {"Vivaldi.url", "https://v.example/"},
          {"Vivaldi.title", "V"},
          {"Google Chrome.url", "https://c.example/"},
          {"Google Chrome.title", "C"}},
         {{"https://c.example/", "C"}, {"https://v.example/", "V"}, {"https://s.example/", "S"}},
         {chromeUrl, chromeTitle, urlScript("Vivaldi"), titleScript("Vivaldi"), safariUrl,
          safariTitle}},
        {"every listed browser is asked by its own name",
         {"Vivaldi", "Opera", "Arc", "Brave Browser", "Microsoft Edge", "Google Chrome"},
         {{"Microsoft Edge.url", "https://e.example/"},
          {"Microsoft Edge.title", "E"},
          {"Brave Browser.url", "https://b.example/"},
          {"Brave Browser.title", "B"},
          {"Arc.url", "https://a.example/"},
          {"Arc.title", "A"},
          {"Opera.url", "https://o.example/"},
          {"Opera.title", "O"}},
         {{"https://e.example/", "E"},
          {"https://b.example/", "B"},
          {"https://a.example/", "A"},
          {"https://o.example/", "O"}},
         {chromeUrl, urlScript("Microsoft Edge"), titleScript("Microsoft Edge"),
          urlScript("Brave Browser"), titleScript("Brave Browser"), urlScript("Arc"),
          titleScript("Arc"), urlScript("Opera"), titleScript("Opera"), urlScript("Vivaldi")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const support::StandInFolder tool;
        for (const auto& [file, contents] : c.answers) tool.write(file, contents);
        fakes::workspace().apps = running(c.apps);
        const int listings = fakes::workspace().listings;

        EXPECT_EQ(support::tabsOf(tabs::getAllActiveTabs()), c.tabs);

        EXPECT_EQ(fakes::workspace().listings - listings, 1) << "the applications are read once";
        EXPECT_EQ(tool.calls(), c.scripts);
    }
}

// A browser that records is in the call of the tab it showed wherever the user looks since, so it
// is asked for every tab of every window too, the active ones shown; one that does not is asked as
// before. A tab's address stands for its visit.
TEST(TabCollection, ABrowserThatRecordsIsAskedForEveryTab) {
    const support::StandInFolder tool;
    tool.write("Google Chrome.url", "\x1fhttps://b.example/");
    tool.write("Google Chrome.title",
               "\x1f"
               "B");
    tool.write("Google Chrome.every.url", "\x1fhttps://a.example/\x1fhttps://b.example/");
    tool.write("Google Chrome.every.title",
               "\x1f"
               "A\x1f"
               "B");
    tool.write("Microsoft Edge.url", "\x1fhttps://e.example/");
    tool.write("Microsoft Edge.title",
               "\x1f"
               "E");
    fakes::workspace().apps = {{"Google Chrome", "com.google.Chrome", 77},
                               {"Microsoft Edge", "com.microsoft.edgemac", 78}};
    const auto browsers = tabs::getAllActiveTabs(
        [](const recognition::BrowserTabs& browser) { return browser.pid == 77; });
    const std::vector<recognition::BrowserTabs> expected = {
        {"Google Chrome",
         77,
         "com.google.Chrome",
         {{{"https://a.example/", "A"}, false, "https://a.example/"},
          {{"https://b.example/", "B"}, true, "https://b.example/"}},
         true},
        {"Microsoft Edge",
         78,
         "com.microsoft.edgemac",
         {{{"https://e.example/", "E"}, true, "https://e.example/"}}},
    };
    EXPECT_EQ(browsers, expected);
    EXPECT_EQ(tool.calls(), (std::vector<std::string>{
                                urlScript("Google Chrome"), titleScript("Google Chrome"),
                                script("Google Chrome", "URL of every tab of every window"),
                                script("Google Chrome", "title of every tab of every window"),
                                urlScript("Microsoft Edge"), titleScript("Microsoft Edge")}));
}

// The scripts as the tool gets them: each names its browser twice, once to ask whether it runs.
TEST(TabCollection, ScriptTexts) {
    EXPECT_EQ(safariUrl,
              "if application \"Safari\" is running then\n"
              "tell application \"Safari\" to set found to URL of every document\n"
              "set AppleScript's text item delimiters to character id 31\n"
              "return (character id 31) & (found as text)\n"
              "end if\n"
              "return \"\"");
}

}  // namespace

// Browser session files: a quiet cycle over three Chromium profiles of a running browser, a cycle
// that reads one appended record, reading a whole log of 1,000 tabs; a quiet cycle with a running
// Firefox's profile, and reading a Firefox session of 1,000 tabs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/workspace.h"
#include "recognition/browser_calls.h"
#include "recognition/tab_classifier.h"
#include "support/apps.h"
#include "support/mozlz4_writer.h"
#include "support/snss_writer.h"
#include "tabs/chromium_session.h"
#include "tabs/firefox_session.h"
#include "tabs/session_tabs.h"

namespace {

namespace fs = std::filesystem;

// The listing once the browser's command shows in it, as a cycle would have it; at most 2 s.
std::shared_ptr<const platform::Listing> listed(std::string_view command) {
    std::shared_ptr<const platform::Listing> listing = platform::listing();
    for (int i = 0; i < 200 && !command.empty(); ++i) {
        if (std::find(listing->commands.begin(), listing->commands.end(), command) !=
            listing->commands.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        listing = platform::listing();
    }
    return listing;
}

// Cycles over the session files, none of which changes.
std::size_t quietCycles(benchmark::State& state, std::string_view command) {
    const auto running = listed(command);
    std::vector<recognition::BrowserTabs> browsers;
    tabs::appendSessionTabs(*running, browsers);
    for (auto _ : state) {
        browsers.clear();
        tabs::appendSessionTabs(*running, browsers);
    }
    std::size_t tabs = 0;
    for (const auto& browser : browsers) tabs += browser.tabs.size();
    return tabs;
}

// A home with a chromium folder of three profiles, locked by a running "chromium"; the first
// window of the first profile has as many more tabs as given, not selected.
class Profiles {
public:
    explicit Profiles(int moreTabs = 0)
        : program_("chromium"), browser_(program_.path(), {"chromium", "600"}) {
        char dir[] = "/tmp/mm-bench-home-XXXXXX";
        home_ = mkdtemp(dir);
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        const std::string folder = home_ + "/.config/chromium";
        for (const char* profile : {"Default", "Profile 1", "Profile 2"}) {
            fs::create_directories(folder + "/" + profile + "/Sessions");
            support::SnssWriter w;
            w.window(1, 10, "https://github.com/", u"GitHub");
            for (int i = 0; i < moreTabs && profile == std::string_view("Default"); ++i) {
                w.tabWindow(1, 100 + i).tabIndex(100 + i, 1 + i);
                w.navigation(100 + i, 0, "https://example.com/page/" + std::to_string(i),
                             u"A page of some length, number");
            }
            w.window(2, 20, "https://example.com/", u"Example").marker();
            std::ofstream(folder + "/" + profile + "/Sessions/Session_1", std::ios::binary)
                << w.bytes();
        }
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        fs::create_symlink(std::string(host) + "-" + std::to_string(browser_.pid()),
                           folder + "/SingletonLock");
    }
    ~Profiles() { fs::remove_all(home_); }
    std::string log() const { return home_ + "/.config/chromium/Default/Sessions/Session_1"; }

private:
    support::NamedProgram program_;
    support::Child browser_;
    std::string home_;
};

void BM_QuietCycleThreeProfiles(benchmark::State& state) {
    Profiles profiles;
    state.counters["tabs"] = static_cast<double>(quietCycles(state, "chromium"));
}
BENCHMARK(BM_QuietCycleThreeProfiles)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_CycleReadingOneAppendedRecord(benchmark::State& state) {
    Profiles profiles;
    const auto running = listed("chromium");
    std::vector<recognition::BrowserTabs> browsers;
    tabs::appendSessionTabs(*running, browsers);
    support::SnssWriter record;
    record.selectedTab(1, 0);
    const std::string added = record.bytes().substr(8);
    std::ofstream log(profiles.log(), std::ios::binary | std::ios::app);
    for (auto _ : state) {
        log << added << std::flush;
        browsers.clear();
        tabs::appendSessionTabs(*running, browsers);
    }
}
BENCHMARK(BM_CycleReadingOneAppendedRecord)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_ReadWholeLogOf1000Tabs(benchmark::State& state) {
    support::SnssWriter w;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        w.window(i, 10000 + i, "https://example.com/page/" + n, u"A page of some length, number");
    }
    w.marker();
    char path[] = "/tmp/mm-bench-log-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    std::ofstream(path, std::ios::binary) << w.bytes();
    std::size_t found = 0;
    for (auto _ : state) {
        const auto contents = platform::readFrom(path, 0, 64u << 20);
        tabs::ChromiumLog log;
        tabs::readChromiumLog(log, contents->bytes);
        found = tabs::activeTabs(log).size();
    }
    state.counters["tabs"] = static_cast<double>(found);
    state.SetLabel(std::to_string(w.bytes().size()) + " bytes");
    fs::remove(path);
}
BENCHMARK(BM_ReadWholeLogOf1000Tabs)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// A Firefox session of that many windows, each with a tab of three pages.
std::string firefoxSession(int windows) {
    std::string json = R"({"windows":[)";
    for (int i = 0; i < windows; ++i) {
        if (i > 0) json += ",";
        json += R"({"tabs":[{"entries":[)";
        for (int e = 0; e < 3; ++e) {
            if (e > 0) json += ",";
            json += R"({"url":"https://example.com/page/)" + std::to_string(i) + "/" +
                    std::to_string(e) + R"(","title":"A page of some length","ID":)" +
                    std::to_string(i * 3 + e) + R"(,"children":[],"docshellUUID":"{x}"})";
        }
        json += R"(],"index":3,"lastAccessed":1700000000000,"hidden":false}],"selected":1})";
    }
    return json + R"(],"_closedWindows":[]})";
}

// A home of its own with one Firefox profile, abc.default, listed; the home's path.
std::string firefoxHome() {
    char dir[] = "/tmp/mm-bench-firefox-XXXXXX";
    const std::string home = mkdtemp(dir);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const std::string root = home + "/.mozilla/firefox";
    fs::create_directories(root + "/abc.default/sessionstore-backups");
    std::ofstream(root + "/profiles.ini") << "[Profile0]\nIsRelative=1\nPath=abc.default\n";
    return home;
}

void BM_QuietCycleWithAFirefoxProfile(benchmark::State& state) {
    const std::string home = firefoxHome();
    const std::string root = home + "/.mozilla/firefox";
    support::HeldLock firefox(root + "/abc.default/.parentlock");
    std::ofstream(root + "/abc.default/sessionstore-backups/recovery.jsonlz4", std::ios::binary)
        << support::mozLz4(firefoxSession(3));
    state.counters["tabs"] = static_cast<double>(quietCycles(state, "firefox"));
    fs::remove_all(home);
}
BENCHMARK(BM_QuietCycleWithAFirefoxProfile)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Cycles of the session files and the classifier, as the monitor makes them.
void quietClassifiedCycles(benchmark::State& state) {
    const auto running = listed("chromium");
    std::vector<recognition::BrowserTabs> browsers;
    recognition::BrowserCalls calls;
    tabs::appendSessionTabs(*running, browsers);
    std::vector<recognition::TabInfo> tabs = recognition::tabsThatCount(browsers, calls);
    for (auto _ : state) {
        browsers.clear();
        tabs::appendSessionTabs(*running, browsers);
        tabs = recognition::tabsThatCount(browsers, calls);
        benchmark::DoNotOptimize(recognition::detectMeetingFromTabs(tabs));
    }
    std::size_t bytes = 0;
    for (const auto& tab : tabs) bytes += tab.url.size() + tab.title.size();
    state.counters["tab bytes"] = static_cast<double>(bytes);
}

// A quiet cycle as the monitor makes it, with a window of 1 or 1,000 tabs: while nobody records,
// only each window's selected tab goes on to the classifier.
void BM_QuietClassifiedCycleWithManyTabs(benchmark::State& state) {
    Profiles profiles(static_cast<int>(state.range(0)) - 1);
    quietClassifiedCycles(state);
}
BENCHMARK(BM_QuietClassifiedCycleWithManyTabs)
    ->Arg(1)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Texts a page or a link can make huge: a selected Firefox tab with a title of 20 million
// non-ASCII characters, and a Chromium log of 1,048 windows whose tabs have URLs of 60 KB.
void BM_QuietCycleWithHugeTexts(benchmark::State& state) {
    const std::string home = firefoxHome();
    const std::string root = home + "/.mozilla/firefox";
    support::HeldLock firefox(root + "/abc.default/.parentlock");
    std::string title;
    for (int i = 0; i < 20'000'000; ++i) title += "\xc3\xa9";
    std::ofstream(root + "/abc.default/sessionstore-backups/recovery.jsonlz4", std::ios::binary)
        << support::mozLz4(R"({"windows":[{"tabs":[{"entries":[{"url":"https://example.com/",)"
                           R"("title":")" +
                           title + R"("}],"index":1}],"selected":1}]})");
    title = {};

    support::NamedProgram program("chromium");
    support::Child browser(program.path(), {"chromium", "600"});
    const std::string folder = home + "/.config/chromium";
    fs::create_directories(folder + "/Default/Sessions");
    support::SnssWriter w;
    for (int i = 0; i < 1048; ++i)
        w.window(i, 10000 + i, "https://example.com/" + std::string(60000, 'a' + i % 26));
    std::ofstream(folder + "/Default/Sessions/Session_1", std::ios::binary) << w.marker().bytes();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    fs::create_symlink(std::string(host) + "-" + std::to_string(browser.pid()),
                       folder + "/SingletonLock");
    quietClassifiedCycles(state);
    fs::remove_all(home);
}
BENCHMARK(BM_QuietCycleWithHugeTexts)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_QuietCycleWithNoBrowser(benchmark::State& state) {
    char dir[] = "/tmp/mm-bench-empty-XXXXXX";
    const std::string home = mkdtemp(dir);
    setenv("HOME", home.c_str(), 1);
    quietCycles(state, "");
    fs::remove_all(home);
}
BENCHMARK(BM_QuietCycleWithNoBrowser)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_ReadFirefoxSessionOf1000Tabs(benchmark::State& state) {
    const std::string file = support::mozLz4(firefoxSession(1000));
    std::size_t found = 0;
    for (auto _ : state) found = tabs::readFirefoxSession(file)->size();
    state.counters["tabs"] = static_cast<double>(found);
    state.SetLabel(std::to_string(file.size()) + " bytes compressed");
}
BENCHMARK(BM_ReadFirefoxSessionOf1000Tabs)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

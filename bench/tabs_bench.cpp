// Pairing a browser's answers and classifying the tabs: 1,000 ordinary tabs, none a meeting (every
// rule runs), and hostile answers as large as the script runner takes.
#include <benchmark/benchmark.h>

#include "recognition/tab_classifier.h"
#include "tabs/tab_collection.h"

namespace {

void BM_PairAndClassify1000Tabs(benchmark::State& state) {
    const char* sites[] = {
        "https://github.com/example/project/pull/", "https://mail.google.com/mail/u/0/#inbox/",
        "https://docs.google.com/document/d/", "https://en.wikipedia.org/wiki/Item_",
        "https://www.youtube.com/watch?v="};
    std::string urls, titles;
    for (int i = 0; i < 1000; ++i) {
        if (i > 0) {
            urls += ", ";
            titles += ", ";
        }
        urls += sites[i % 5] + std::to_string(100000 + i);
        titles += "Tab number " + std::to_string(i) + " - Example";
    }
    for (auto _ : state) {
        std::vector<recognition::TabInfo> tabs;
        tabs::pairAnswers(urls, titles, tabs);
        benchmark::DoNotOptimize(recognition::detectMeetingFromTabs(tabs));
    }
}
BENCHMARK(BM_PairAndClassify1000Tabs)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// A page picks its own title: a letter followed by combining marks whose canonical order is the
// reverse of theirs, which a normaliser without a bound on runs of marks sorts in quadratic time.
// Both answers hold `items` tabs and each fills the runner's answer limit of 1 MiB. The URLs are
// Meet meeting links and the titles say the call is over, so that every tab runs every rule and
// its title is lower-cased and searched as well.
void BM_PairAndClassifyHostileAnswers(benchmark::State& state) {
    const auto items = static_cast<std::size_t>(state.range(0));
    const std::size_t answerLimit = 1u << 20;
    const std::size_t itemBytes = answerLimit / items - 2;
    auto marks = [](std::string start, std::size_t bytes) {
        while (start.size() + 4 <= bytes) start += "\u0301\u0316";
        return start;
    };
    const std::string url = marks("https://meet.google.com/abc-defg-hij?", itemBytes);
    const std::string title = marks("You left", itemBytes);
    std::string urls, titles;
    for (std::size_t i = 0; i < items; ++i) {
        if (i > 0) {
            urls += ", ";
            titles += ", ";
        }
        urls += url;
        titles += title;
    }
    for (auto _ : state) {
        std::vector<recognition::TabInfo> tabs;
        tabs::pairAnswers(urls, titles, tabs);
        benchmark::DoNotOptimize(recognition::detectMeetingFromTabs(tabs));
    }
    state.SetLabel(std::to_string(urls.size() + titles.size()) + " bytes");
}
BENCHMARK(BM_PairAndClassifyHostileAnswers)
    ->Arg(1)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

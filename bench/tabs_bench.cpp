// Pairing a browser's answers for 1,000 tabs and classifying them, none a meeting (every rule
// runs).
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

}  // namespace

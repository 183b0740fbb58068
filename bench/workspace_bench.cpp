// Listing the running applications with 1,000 of the user's processes running, cache warm.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/workspace.h"
#include "support/child.h"

namespace {

void BM_ListingWith1000Processes(benchmark::State& state) {
    std::vector<std::unique_ptr<support::Child>> children;
    for (int i = 0; i < 1000; ++i) {
        children.push_back(std::make_unique<support::Child>(
            "/bin/sleep", std::vector<std::string>{"sleep", "600"}));
    }
    // Warm: every process identified, then seen unchanged long enough to be trusted.
    platform::runningApplications();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    platform::runningApplications();
    std::size_t listed = 0;
    for (auto _ : state) listed = platform::runningApplications().size();
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListingWith1000Processes)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// A quiet cycle's listing: ends watched, nothing started, the cycle's 2 s shortened to 50 ms, which
// is still long enough that a small pid space could have gone round meanwhile.
void BM_QuietWatchingListing(benchmark::State& state) {
    platform::watchEndsOf([](const platform::RunningApplication&) { return false; });
    platform::runningApplications();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    platform::runningApplications();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(platform::listing());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    platform::watchEndsOf(nullptr);
}
BENCHMARK(BM_QuietWatchingListing)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

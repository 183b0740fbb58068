// Listing the running applications with 1,000 of the user's processes running, cache warm, and
// what a listing pays for each process that it meets new.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/workspace.h"
#include "support/child.h"

namespace {

std::vector<std::unique_ptr<support::Child>> sleepers(int count) {
    std::vector<std::unique_ptr<support::Child>> children;
    for (int i = 0; i < count; ++i) {
        children.push_back(std::make_unique<support::Child>(
            "/bin/sleep", std::vector<std::string>{"sleep", "600"}));
    }
    return children;
}

// Every process identified, then seen unchanged long enough to be trusted.
void settle() {
    platform::listing();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    platform::listing();
}

void BM_ListingWith1000Processes(benchmark::State& state) {
    const auto children = sleepers(1000);
    settle();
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
    settle();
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

// The listing that first meets 64 processes of the user, each started and exec'd before it, with
// names waiting (1) and not (0): what one new process costs a listing, taken apart from the
// processes that it ends. Each round's processes end, and a listing drops them, before the next
// round's start.
void BM_ListingThatMeetsNewProcesses(benchmark::State& state) {
    constexpr int perRound = 64;
    platform::watchEndsOf([](const platform::RunningApplication&) { return false; });
    platform::namesMayWait(state.range(0) != 0);
    settle();
    for (auto _ : state) {
        auto children = sleepers(perRound);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(platform::listing());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            perRound);
        children.clear();
        platform::listing();
    }
    platform::namesMayWait(false);
    platform::watchEndsOf(nullptr);
}
BENCHMARK(BM_ListingThatMeetsNewProcesses)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The listing once names are needed, with 1,000 processes whose names waited: what the cycle after
// the microphone comes into use pays before its answer.
void BM_ListingOnceNamesAreNeeded(benchmark::State& state) {
    platform::watchEndsOf([](const platform::RunningApplication&) { return false; });
    for (auto _ : state) {
        state.PauseTiming();
        platform::namesMayWait(true);
        auto children = sleepers(1000);
        settle();
        platform::namesMayWait(false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(platform::listing());
        state.PauseTiming();
        children.clear();
        platform::listing();
        state.ResumeTiming();
    }
    platform::watchEndsOf(nullptr);
}
BENCHMARK(BM_ListingOnceNamesAreNeeded)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

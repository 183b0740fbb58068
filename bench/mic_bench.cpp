// One microphone probe of the default device against a real, private PulseAudio server.
#include <benchmark/benchmark.h>

#include "audio/mic.h"
#include "support/pulse_server.h"

namespace {

void BM_IsMicActiveDefaultDevice(benchmark::State& state) {
    support::PulseServer server;
    audio::isMicActive();  // connects
    bool active = false;
    for (auto _ : state) benchmark::DoNotOptimize(active = audio::isMicActive());
}
BENCHMARK(BM_IsMicActiveDefaultDevice)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

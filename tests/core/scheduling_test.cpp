// Start-up and scheduling on the real main loop, with short intervals and the fake audio layer.
#include "core/scheduling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fakes/audio_hal_fake.h"

namespace {

using namespace std::chrono_literals;
using platform::Deadline;

constexpr auto gone = platform::deviceIsRunningSomewhereSelector;

// The cycle handed to the schedule: records when it ran and may take its time.
struct Recorder {
    std::vector<Deadline> runs;
    std::vector<std::chrono::milliseconds> durations;  // of the first runs, in order
    bool firstSawListener = true;
    bool firstSawTimer = true;
};
Recorder recorder;

void recordCycle() {
    if (recorder.runs.empty()) {
        recorder.firstSawListener = !fakes::audioHal().registrations.empty();
        recorder.firstSawTimer = core::timer != nullptr;
    }
    const std::size_t index = recorder.runs.size();
    recorder.runs.push_back(platform::now());
    if (index < recorder.durations.size()) std::this_thread::sleep_for(recorder.durations[index]);
}

class Scheduling : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = Recorder{};
        core::timer.reset();
        auto& hal = fakes::audioHal();
        hal.registrations.clear();
        hal.recordingsListeners.clear();
        hal.values = {{{platform::audioSystemObject, platform::defaultInputDeviceSelector}, 5},
                      {{5, gone}, 1}};
    }
    void TearDown() override { core::timer.reset(); }

    static std::size_t runsBetween(Deadline from, Deadline to) {
        std::size_t n = 0;
        for (Deadline t : recorder.runs) n += t >= from && t < to;
        return n;
    }
};

TEST_F(Scheduling, FirstCycleComesFirstAndTheFirstTickCountsFromScheduling) {
    recorder.durations = {300ms};
    const Deadline began = platform::now();
    core::start({0.2, 0.2, 0.1}, recordCycle);
    const Deadline scheduled = platform::now();
    EXPECT_FALSE(recorder.firstSawListener);
    EXPECT_FALSE(recorder.firstSawTimer);
    EXPECT_EQ(fakes::audioHal().registrations.size(), 2u) << "the default device and its state";
    EXPECT_NE(core::timer, nullptr);

    platform::runMainLoopUntil(scheduled + 300ms);
    ASSERT_EQ(recorder.runs.size(), 2u) << "the first cycle, then one tick";
    EXPECT_GE(recorder.runs[1], scheduled + 200ms);
    EXPECT_GE(recorder.runs[1], began + 500ms) << "not 0.2 s after the start";
}

// The microphone's changes come in bursts, and the state in the middle of one is no user's: a
// notification brings a cycle after the delay, and several in quick succession, whatever state
// they report, bring one, that long after the last.
TEST_F(Scheduling, MicrophoneNotificationsBringOneCycleOnceTheyHaveSettled) {
    core::start({5, 5, 0.1}, recordCycle);
    ASSERT_EQ(recorder.runs.size(), 1u);
    auto& hal = fakes::audioHal();

    const Deadline one = platform::now();
    hal.notify(5, gone, {});
    platform::runMainLoopUntil(one + 80ms);
    EXPECT_EQ(recorder.runs.size(), 1u) << "not before the delay";
    platform::runMainLoopUntil(one + 300ms);
    ASSERT_EQ(recorder.runs.size(), 2u);
    EXPECT_GE(recorder.runs[1], one + 100ms);
    EXPECT_LT(recorder.runs[1], one + 250ms);

    const Deadline three = platform::now();
    for (int i = 0; i < 3; ++i) {
        platform::postToMainAt(three + i * 30ms, [&hal, i] {
            hal.values[{5, gone}] = i % 2;
            hal.notify(5, gone, {});
        });
    }
    platform::runMainLoopUntil(three + 500ms);
    ASSERT_EQ(runsBetween(three, three + 500ms), 1u);
    EXPECT_GE(recorder.runs.back(), three + 160ms) << "not before the last change has settled";
    EXPECT_EQ(recorder.runs.size(), 3u);
}

// Changes that never settle bring a cycle per limit, and no tick runs in between: it would read
// the state in passing. Once they stop, the ticks come again.
TEST_F(Scheduling, AudioChangesThatGoOnBringOneCyclePerLimitAndNoTick) {
    core::start({0.2, 0.2, 0.1, 0.15, 0.5, 0.3}, recordCycle);
    const Deadline flood = platform::now();
    for (int i = 0; i < 50; ++i) {
        platform::postToMainAt(flood + i * 20ms, [] { fakes::audioHal().notifyRecordings(); });
    }
    const Deadline last = flood + 49 * 20ms;
    platform::runMainLoopUntil(flood + 1600ms);
    // Up to the last change, only the cycles of the limit: one 0.3 s after the first change, then
    // one 0.3 s after the first change that followed it.
    std::vector<Deadline> during;
    for (Deadline t : recorder.runs) {
        if (t >= flood && t < last) during.push_back(t);
    }
    ASSERT_GE(during.size(), 1u);
    EXPECT_LE(during.size(), 3u);
    EXPECT_GE(during.front(), flood + 300ms) << "the limit counts from the first change";
    for (std::size_t i = 1; i < during.size(); ++i) {
        EXPECT_GE(during[i] - during[i - 1], 300ms) << "a tick in the middle of the changes";
    }
    const auto after = std::find_if(recorder.runs.begin(), recorder.runs.end(),
                                    [&](Deadline t) { return t >= last; });
    ASSERT_NE(after, recorder.runs.end());
    EXPECT_GE(*after, last + 100ms) << "the last change is read once settled";
    EXPECT_GE(runsBetween(*after + 1ms, flood + 1600ms), 1u) << "the ticks come again";
}

// A change in who records, with the device running throughout, brings a cycle after the same delay.
TEST_F(Scheduling, EachChangeOfWhoRecordsGivesOneDelayedCycle) {
    core::start({5, 5, 0.1}, recordCycle);
    ASSERT_EQ(fakes::audioHal().recordingsListeners.size(), 1u);
    const Deadline changed = platform::now();
    fakes::audioHal().notifyRecordings();
    platform::runMainLoopUntil(changed + 80ms);
    EXPECT_EQ(recorder.runs.size(), 1u) << "not before the delay";
    platform::runMainLoopUntil(changed + 300ms);
    ASSERT_EQ(recorder.runs.size(), 2u);
    EXPECT_GE(recorder.runs[1], changed + 100ms);
}

TEST_F(Scheduling, ALongCycleIsFollowedByOneTimerRun) {
    recorder.durations = {0ms, 900ms};  // the first tick's cycle outlasts four intervals
    core::start({0.2, 0.2, 0.1}, recordCycle);
    const Deadline scheduled = platform::now();
    platform::runMainLoopUntil(scheduled + 1150ms);
    // Ticks at 0.4 .. 1.0 s fell due meanwhile; the next regular one is at 1.2 s.
    EXPECT_EQ(recorder.runs.size(), 3u) << "the first cycle, the long tick, one merged run";
}

}  // namespace

// Session changes bring one cycle once they have settled, however many came; changes that never
// settle bring one cycle per limit.
TEST_F(Scheduling, SessionChangesBringOneCycleOnceSettledAndOnePerLimitWhileTheyGoOn) {
    core::start({5, 5, 0.1, 0.1, 0.3}, recordCycle);
    ASSERT_EQ(recorder.runs.size(), 1u);
    const Deadline burst = platform::now();
    for (int i = 0; i < 4; ++i) platform::postToMainAt(burst + i * 20ms, core::sessionChanged);
    platform::runMainLoopUntil(burst + 400ms);
    ASSERT_EQ(recorder.runs.size(), 2u) << "one cycle for the burst";
    EXPECT_GE(recorder.runs[1], burst + 160ms);
    EXPECT_LT(recorder.runs[1], burst + 300ms);

    const Deadline flood = platform::now();
    for (int i = 0; i < 50; ++i) platform::postToMainAt(flood + i * 20ms, core::sessionChanged);
    platform::runMainLoopUntil(flood + 1400ms);
    const std::vector<Deadline> runs(recorder.runs.begin() + 2, recorder.runs.end());
    ASSERT_GE(runs.size(), 3u);
    EXPECT_LE(runs.size(), 5u);
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_GE(runs[i] - runs[i - 1], 100ms);
    EXPECT_GE(runs[0], flood + 300ms) << "the limit counts from the first change";
    EXPECT_GE(runs.back(), flood + 1080ms) << "and the last change is read once settled";
}

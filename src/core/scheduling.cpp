// When detection cycles run: once at start, on a steady timer, and shortly after microphone
// changes, changes in who records and changes of session files.
#include "core/scheduling.h"

#include <algorithm>

#include "audio/mic.h"

namespace core {

platform::Timer timer;

namespace {

void (*scheduledCycle)() = nullptr;

// Changes that come in bursts: one cycle once none has come for settle seconds, and limit seconds
// after the first of the burst at the latest, however long it goes on.
struct Burst {
    double settle = 0, limit = 0;
    void (*cycle)() = nullptr;
    bool pending = false;
    platform::Deadline first{}, last{};
};
// A browser's save is a burst of writes, and one cycle after the last of them reads it all.
Burst session;
Burst audioChanges;

void cycleOnceSettled(Burst& burst) {
    const platform::Deadline due = std::min(burst.last + platform::seconds(burst.settle),
                                            burst.first + platform::seconds(burst.limit));
    if (platform::now() < due) {
        platform::postToMainAt(due, [&burst] { cycleOnceSettled(burst); });
        return;
    }
    burst.pending = false;
    burst.cycle();
}

void changed(Burst& burst) {
    burst.last = platform::now();
    if (burst.pending || burst.cycle == nullptr) return;
    burst.pending = true;
    burst.first = burst.last;
    platform::postToMainAt(burst.last + platform::seconds(burst.settle),
                           [&burst] { cycleOnceSettled(burst); });
}

// While the microphone or who records is changing, the cycle that the changes bring once they
// settle decides; a tick or a session's cycle in the middle would read a passing state.
void cycleUnlessAudioSettles() {
    if (!audioChanges.pending) scheduledCycle();
}

}  // namespace

void sessionChanged() {
    changed(session);
}

void start(const Intervals& intervals, void (*cycle)()) {
    scheduledCycle = cycle;
    session = Burst{intervals.sessionSettle, intervals.sessionSettleLimit, cycleUnlessAudioSettles};
    audioChanges = Burst{intervals.afterMicChange, intervals.audioSettleLimit, cycle};
    // A meeting already going on is reported now, before any listener or timer exists; as one turn,
    // so that the cycle's readers share one listing of the processes as every later cycle's do.
    platform::runAsTurn(cycle);

    audio::setupMicListener([](bool) { changed(audioChanges); });
    // Who records decides for a meeting application as much as whether anyone does, and it can
    // change while the device runs throughout, as when a call starts beside a recording.
    audio::setupRecordingsListener([] { changed(audioChanges); });

    timer = platform::createTimer();
    // The first tick counts from now, after the first cycle and the listener.
    platform::setTimer(timer, platform::timeAfter(intervals.firstTick),
                       platform::seconds(intervals.tick), platform::Interval::zero());
    platform::setEventHandler(timer, cycleUnlessAudioSettles);
    platform::resume(timer);
}

}  // namespace core

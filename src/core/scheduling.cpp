// When detection cycles run: once at start, on a steady timer, and shortly after microphone
// changes, changes in who records and changes of session files.
#include "core/scheduling.h"

#include <algorithm>

#include "audio/mic.h"

namespace core {

platform::Timer timer;

namespace {

void (*scheduledCycle)() = nullptr;
Intervals chosen;

// A browser's save is a burst of writes, and one cycle after the last of them reads it all; a
// file written without pause still gets a cycle every sessionSettleLimit.
bool settling = false;
platform::Deadline firstChange, lastChange;

void cycleOnceSettled() {
    const platform::Deadline due =
        std::min(lastChange + platform::seconds(chosen.sessionSettle),
                 firstChange + platform::seconds(chosen.sessionSettleLimit));
    if (platform::now() < due) {
        platform::postToMainAt(due, cycleOnceSettled);
        return;
    }
    settling = false;
    scheduledCycle();
}

}  // namespace

void sessionChanged() {
    lastChange = platform::now();
    if (settling || scheduledCycle == nullptr) return;
    settling = true;
    firstChange = lastChange;
    platform::postToMainAt(lastChange + platform::seconds(chosen.sessionSettle), cycleOnceSettled);
}

void start(const Intervals& intervals, void (*cycle)()) {
    scheduledCycle = cycle;
    chosen = intervals;
    // A meeting already going on is reported now, before any listener or timer exists; as one turn,
    // so that the cycle's readers share one listing of the processes as every later cycle's do.
    platform::runAsTurn(cycle);

    // One cycle per notification, each on its own: none is merged with another or cancelled.
    audio::setupMicListener([cycle, delay = intervals.afterMicChange](bool) {
        platform::postToMainAt(platform::timeAfter(delay), cycle);
    });
    // Who records decides for a meeting application as much as whether anyone does, and it can
    // change while the device runs throughout, as when a call starts beside a recording.
    audio::setupRecordingsListener([cycle, delay = intervals.afterMicChange] {
        platform::postToMainAt(platform::timeAfter(delay), cycle);
    });

    timer = platform::createTimer();
    // The first tick counts from now, after the first cycle and the listener.
    platform::setTimer(timer, platform::timeAfter(intervals.firstTick),
                       platform::seconds(intervals.tick), platform::Interval::zero());
    platform::setEventHandler(timer, cycle);
    platform::resume(timer);
}

}  // namespace core

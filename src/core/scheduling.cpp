// When detection cycles run: once at start, on a steady timer, and shortly after microphone
// changes and changes in who records.
#include "core/scheduling.h"

#include "audio/mic.h"

namespace core {

platform::Timer timer;

void start(const Intervals& intervals, void (*cycle)()) {
    // A meeting already going on is reported now, before any listener or timer exists.
    cycle();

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

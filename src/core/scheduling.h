// Start-up after the state is set: the first cycle, the microphone listener and the timer.
#pragma once

#include "platform/dispatch.h"

namespace core {

// Seconds. The monitor uses these; tests pass shorter ones to the same code.
struct Intervals {
    double firstTick = 2.0;  // after the timer is scheduled
    double tick = 2.0;
    // A change of the microphone or of who records brings a cycle once no other such change has
    // come for afterMicChange, and audioSettleLimit after the first change at the latest; no other
    // cycle runs meanwhile. Such changes come in bursts (a stream replaced, a default switched
    // back and forth), and what holds in the middle of one is no user's state.
    double afterMicChange = 0.5;
    // A change in a watched session file brings a cycle once no other change has come for
    // sessionSettle, and sessionSettleLimit after the first change at the latest.
    double sessionSettle = 0.15;
    double sessionSettleLimit = 0.5;
    double audioSettleLimit = 2.0;  // as afterMicChange says
};
static_assert(Intervals{}.firstTick == 2.0 && Intervals{}.tick == 2.0 &&
                  Intervals{}.afterMicChange == 0.5,
              "the monitor's users rely on a cycle every 2 s and one 0.5 s after a change");

// Keeps the timer for the life of the process; never cancelled or replaced.
extern platform::Timer timer;

// Everything up to handing the main thread to the main loop, which is the caller's to do. cycle is
// run once now, then on every tick and after the changes of the microphone and of who records, as
// above.
void start(const Intervals& intervals, void (*cycle)());

// A session file changed: runs the cycle given to start once the change has settled, as above.
// Any number of changes before then bring that one cycle.
void sessionChanged();

}  // namespace core

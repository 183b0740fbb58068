// Queues, timers, groups and time: the main queue serviced by the run loop, delayed work, a
// repeating timer, the concurrent global queue and a group with a timed wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

using Work = std::function<void()>;

// Deadlines are points of the monotonic clock, so changes of the wall clock never move them.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using Interval = std::chrono::nanoseconds;

Deadline now();
Deadline timeAfter(double seconds);
Interval seconds(double count);

// How far the deadline lies after current, and zero once it has passed: the form in which a
// deadline is handed to another clock. Clocks disagree on what counts (one goes on while the
// machine sleeps, another stops), so a deadline is carried over as a delay from a reading of both
// at the time, never through an offset between them taken once.
Interval delayUntil(Deadline deadline, Deadline current);

// Runs work on the main queue, one item at a time in the order in which the items fell due.
void postToMain(Work work);

// Runs work once on the main queue, no earlier than the deadline. Never merged with other items.
void postToMainAt(Deadline deadline, Work work);

// Runs work on the calling thread, which must be the main thread, now and as one item of the main
// queue would run: what the system shows of the running applications holds still throughout.
void runAsTurn(const Work& work);

// Hands the calling thread, which must be the main thread, to the main queue; does not return.
void runMainLoop();

// Lets every thread allocate from one shared pool; called first in main, before any thread starts.
// The process's threads allocate little, and a pool for each would hold pages of its own for good.
void shareOneAllocationPool();

// Services the main queue until the deadline has passed; lets tests and tools run the real loop
// for a while and then go on.
void runMainLoopUntil(Deadline deadline);

// A repeating timer delivering to the main queue. Ticks that fall due while the main thread is busy
// are merged into one run of the handler. The timer lives as long as a handle to it does.
struct TimerSource;
using Timer = std::shared_ptr<TimerSource>;

Timer createTimer();  // suspended
void setTimer(const Timer& timer, Deadline start, Interval interval, Interval leeway);
void setEventHandler(const Timer& timer, Work handler);
void resume(const Timer& timer);

// Runs work on a worker thread of the concurrent global queue. Work may block: the queue adds
// threads rather than let other items wait behind it.
void postToGlobal(Work work);

// Counts enters against leaves. Whoever holds a handle keeps the group alive, so a leave that
// comes after the waiter gave up harms no one.
struct GroupState;
using Group = std::shared_ptr<GroupState>;

Group createGroup();
void enter(const Group& group);
void leave(const Group& group);
// True once every enter has been matched by a leave; false when the deadline passed first.
bool wait(const Group& group, Deadline deadline);

}  // namespace platform

// Dispatch services on libdispatch, with the CoreFoundation main run loop servicing the main queue.
// Every item, tick and pass of the loop runs in an autorelease pool of its own: what the system
// frameworks autorelease during a callout is freed when it ends, not at the end of the process.
#import <Foundation/Foundation.h>

#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/dispatch.h"

namespace platform {

struct TimerSource {
    dispatch_source_t source = nullptr;
    Work handler;
    bool resumed = false;
    ~TimerSource() {
        if (source) {
            // libdispatch refuses to release a suspended source.
            if (!resumed) dispatch_resume(source);
            dispatch_source_cancel(source);
            dispatch_release(source);
        }
    }
};

struct GroupState {
    dispatch_group_t group = dispatch_group_create();
    ~GroupState() { dispatch_release(group); }
};

namespace {

// The steady clock goes on while the Mac sleeps and dispatch's clock stops, so an offset between
// them taken once would make every deadline late by the time slept since. Each deadline is
// converted afresh instead; two equal deadlines may then differ by the moment between two
// conversions, which harms no order: delayed work keeps its own list.
dispatch_time_t dispatchTime(Deadline deadline) {
    return dispatch_time(DISPATCH_TIME_NOW,
                         static_cast<std::int64_t>(delayUntil(deadline, Clock::now()).count()));
}

void runOnce(void* context) {
    auto* work = static_cast<Work*>(context);
    @autoreleasepool {
        (*work)();
    }
    delete work;
}

void runTimerHandler(void* context) {
    auto* timer = static_cast<TimerSource*>(context);
    @autoreleasepool {
        if (timer->handler) timer->handler();
    }
}

// Delayed work waits in one list in deadline order, items with the same deadline in the order in
// which they were posted, behind one timer set to the earliest. Each dispatch_after would be a
// timer of its own with its own leeway, and such timers may fire out of order.
struct DelayedWork {
    std::mutex mutex;
    std::multimap<Deadline, Work> items;
    dispatch_source_t timer = nullptr;

    DelayedWork() {
        timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
        dispatch_set_context(timer, this);
        dispatch_source_set_event_handler_f(
            timer, [](void* context) { static_cast<DelayedWork*>(context)->runDue(); });
        dispatch_source_set_timer(timer, DISPATCH_TIME_FOREVER, DISPATCH_TIME_FOREVER, 0);
        dispatch_resume(timer);
    }

    // Called with the mutex held.
    void arm() {
        const dispatch_time_t next =
            items.empty() ? DISPATCH_TIME_FOREVER : dispatchTime(items.begin()->first);
        dispatch_source_set_timer(timer, next, DISPATCH_TIME_FOREVER, 0);
    }

    void add(Deadline deadline, Work work) {
        std::lock_guard lock(mutex);
        const bool earliest = items.empty() || deadline < items.begin()->first;
        items.emplace(deadline, std::move(work));
        if (earliest) arm();
    }

    // Runs what is due, one item at a time and without the lock, so that an item may post more.
    void runDue() {
        for (;;) {
            Work work;
            {
                std::lock_guard lock(mutex);
                if (items.empty() || items.begin()->first > Clock::now()) {
                    arm();
                    return;
                }
                work = std::move(items.begin()->second);
                items.erase(items.begin());
            }
            @autoreleasepool {
                work();
            }
        }
    }
};

DelayedWork& delayedWork() {
    // Lives for the whole process: the timer may fire during exit.
    static DelayedWork* const work = new DelayedWork();
    return *work;
}

}  // namespace

void postToMain(Work work) {
    dispatch_async_f(dispatch_get_main_queue(), new Work(std::move(work)), runOnce);
}

void postToMainAt(Deadline deadline, Work work) {
    delayedWork().add(deadline, std::move(work));
}

// The workspace's list changes only when the run loop turns, which it does not while work runs.
void runAsTurn(const Work& work) {
    work();
}

// The system's allocator keeps no pool for each thread: nothing to set.
void shareOneAllocationPool() {}

void runMainLoop() {
    // A run loop with nothing to wait for returns at once, and this loop would spin. A timer that
    // never comes due keeps it waiting; the run loop, not libdispatch's own main, must service the
    // main queue, because the workspace's list changes only while the run loop turns.
    CFRunLoopTimerRef never = CFRunLoopTimerCreate(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 1.0e10, 0, 0, 0,
        [](CFRunLoopTimerRef, void*) {}, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetMain(), never, kCFRunLoopDefaultMode);
    CFRelease(never);
    for (;;) {
        @autoreleasepool {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, true);
        }
    }
}

void runMainLoopUntil(Deadline deadline) {
    for (Deadline current = Clock::now(); current < deadline; current = Clock::now()) {
        const double left = std::chrono::duration<double>(deadline - current).count();
        @autoreleasepool {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, true);
        }
    }
}

Timer createTimer() {
    auto timer = std::make_shared<TimerSource>();
    timer->source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    // The source lives no longer than the handle, which is what the context points to.
    dispatch_set_context(timer->source, timer.get());
    return timer;
}

void setTimer(const Timer& timer, Deadline start, Interval interval, Interval leeway) {
    dispatch_source_set_timer(timer->source, dispatchTime(start),
                              static_cast<std::uint64_t>(interval.count()),
                              static_cast<std::uint64_t>(leeway.count()));
}

void setEventHandler(const Timer& timer, Work handler) {
    timer->handler = std::move(handler);
    dispatch_source_set_event_handler_f(timer->source, runTimerHandler);
}

void resume(const Timer& timer) {
    if (timer->resumed) return;
    timer->resumed = true;
    dispatch_resume(timer->source);
}

void postToGlobal(Work work) {
    dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), new Work(std::move(work)),
                     runOnce);
}

Group createGroup() {
    return std::make_shared<GroupState>();
}

void enter(const Group& group) {
    dispatch_group_enter(group->group);
}

void leave(const Group& group) {
    dispatch_group_leave(group->group);
}

bool wait(const Group& group, Deadline deadline) {
    return dispatch_group_wait(group->group, dispatchTime(deadline)) == 0;
}

}  // namespace platform

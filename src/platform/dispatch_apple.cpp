// Dispatch services on libdispatch, with the CoreFoundation main run loop servicing the main queue.
#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <cstdint>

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

dispatch_time_t dispatchTime(Deadline deadline) {
    const auto delta = std::chrono::duration_cast<Interval>(deadline - Clock::now()).count();
    return dispatch_time(DISPATCH_TIME_NOW, std::max<std::int64_t>(delta, 0));
}

void runOnce(void* context) {
    auto* work = static_cast<Work*>(context);
    (*work)();
    delete work;
}

void runTimerHandler(void* context) {
    auto* timer = static_cast<TimerSource*>(context);
    if (timer->handler) timer->handler();
}

}  // namespace

void postToMain(Work work) {
    dispatch_async_f(dispatch_get_main_queue(), new Work(std::move(work)), runOnce);
}

void postToMainAt(Deadline deadline, Work work) {
    dispatch_after_f(dispatchTime(deadline), dispatch_get_main_queue(), new Work(std::move(work)),
                     runOnce);
}

void runMainLoop() {
    CFRunLoopRun();
}

void runMainLoopUntil(Deadline deadline) {
    for (Deadline current = Clock::now(); current < deadline; current = Clock::now()) {
        const double left = std::chrono::duration<double>(deadline - current).count();
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, false);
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

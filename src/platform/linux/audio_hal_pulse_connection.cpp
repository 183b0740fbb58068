// The PulseAudio backend's connection: the client library's loop thread, connecting (never
// starting a server), waiting for answers within the read limit, and the round trip that answers a
// read while the mirror is not good.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <string_view>

#include "platform/linux/audio_hal_pulse_state.h"

namespace platform::pulse {
namespace {

// The client library writes its errors to standard error, on every attempt to connect, as when
// XDG_RUNTIME_DIR belongs to another user: on a pipe nobody reads that would in time block the
// loop thread, and the reader of our output was promised nothing there. The library's own log
// target setting is not part of its public interface, so it is looked up, and the null target is
// found by its name rather than by a number that depends on how the library was built. Where any
// of it is missing, the log stays as it is.
void silenceLibraryLog() {
    using New = void* (*)(int, const char*);
    using Name = char* (*)(const void*);
    using Set = void (*)(void*);
    using Free = void (*)(void*);
    const auto make = reinterpret_cast<New>(dlsym(RTLD_DEFAULT, "pa_log_target_new"));
    const auto name = reinterpret_cast<Name>(dlsym(RTLD_DEFAULT, "pa_log_target_to_string"));
    const auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "pa_log_set_target"));
    const auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "pa_log_target_free"));
    if (make == nullptr || name == nullptr || set == nullptr || release == nullptr) return;
    for (int type = 0; type < 8; ++type) {
        void* target = make(type, nullptr);
        if (target == nullptr) continue;
        char* said = name(target);
        const bool null = said != nullptr && std::string_view(said) == "null";
        pa_xfree(said);
        if (null) set(target);
        release(target);
        if (null) return;
    }
}

// On the loop thread, with the loop lock held, as every callback of the library.
void onContextState(pa_context* context, void*) {
    Pulse& p = state();
    {
        std::lock_guard guard(p.mutex);
        ++p.stateChanges;
    }
    p.answered.notify_all();
    if (context == p.context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        forgetSources(p);
}

void dropContext(Pulse& p) {
    if (p.context == nullptr) return;
    pa_context_set_state_callback(p.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(p.context, nullptr, nullptr);
    pa_context_disconnect(p.context);
    pa_context_unref(p.context);
    p.context = nullptr;
    p.mirror = Mirror{};
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* answer = static_cast<SourceAnswer*>(userdata);
    {
        std::lock_guard guard(state().mutex);
        if (eol == 0 && info != nullptr && info->name != nullptr) {
            answer->found = true;
            answer->name = info->name;
            answer->running = info->state == PA_SOURCE_RUNNING;
        } else {
            answer->done = true;
        }
    }
    state().answered.notify_all();
}

}  // namespace

Pulse& state() {
    // Lives as long as the process: the loop thread may still be in a callback at exit.
    static Pulse* made = [] {
        silenceLibraryLog();
        auto* p = new Pulse;
        p->loop = pa_threaded_mainloop_new();
        if (p->loop != nullptr && pa_threaded_mainloop_start(p->loop) < 0) {
            pa_threaded_mainloop_free(p->loop);
            p->loop = nullptr;
        }
        return p;
    }();
    return *made;
}

std::uint64_t stateChangesSoFar() {
    Pulse& p = state();
    std::lock_guard guard(p.mutex);
    return p.stateChanges;
}

// A ready connection, made anew when there is none or the server went away. Called with the loop
// locked; gives up at the deadline.
pa_context* connected(LoopLock& lock, Clock::time_point deadline) {
    Pulse& p = state();
    if (p.context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(p.context)))
        dropContext(p);
    if (p.context == nullptr) {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "meeting-monitor");
        p.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(p.loop),
                                                 "meeting-monitor", properties);
        pa_proplist_free(properties);
        if (p.context == nullptr) return nullptr;
        pa_context_set_state_callback(p.context, onContextState, nullptr);
        // Never start a server of our own: with none running, the microphone is simply idle.
        if (pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext(p);
            return nullptr;
        }
    }
    pa_context* context = p.context;
    auto state = [context] { return pa_context_get_state(context); };
    while (PA_CONTEXT_IS_GOOD(state()) && state() != PA_CONTEXT_READY) {
        // Callbacks run under the loop lock, which is held here: no change can slip past this
        // count.
        const std::uint64_t seen = stateChangesSoFar();
        const bool changed = waitUntil(lock, deadline, [&] { return p.stateChanges != seen; });
        // Another caller may have replaced the connection while the loop was unlocked.
        if (p.context != context) return nullptr;
        if (!changed) break;
    }
    if (state() != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(state())) dropContext(p);
        return nullptr;
    }
    // A ready connection without its mirror is one just made.
    if (p.mirror.of != context) rebuildMirror(context);
    return context;
}

// One source, by name or as the default one: from the mirror when it is good, otherwise from the
// server within the read limit.
std::optional<SourceAnswer> querySource(const std::optional<std::string>& name) {
    Pulse& p = state();
    if (p.loop == nullptr) return std::nullopt;
    const auto deadline = Clock::now() + readLimit;
    LoopLock lock(p.loop);
    if (mirrorIsGood(p)) {
        expireHold();
        if (!name) promoteDueDefault();
        const std::optional<std::string>& wanted = name ? name : p.mirror.view->defaultSource;
        const Source* source = wanted ? viewedSource(*wanted) : nullptr;
        if (source == nullptr) return std::nullopt;
        return SourceAnswer{true, true, source->name, readsRunning(*source)};
    }
    pa_context* context = connected(lock, deadline);
    if (context == nullptr) return std::nullopt;
    SourceAnswer answer;
    pa_operation* op = pa_context_get_source_info_by_name(
        context, name ? name->c_str() : "@DEFAULT_SOURCE@", onSourceInfo, &answer);
    if (op == nullptr) return std::nullopt;
    // A server that goes away leaves the query cancelled without an answer; only the
    // connection's state tells, so a lost server costs no more than noticing it.
    bool done = false;
    for (;;) {
        const std::uint64_t seen = stateChangesSoFar();
        const bool woke =
            waitUntil(lock, deadline, [&] { return answer.done || p.stateChanges != seen; });
        done = answer.done;
        if (done || !woke || p.context != context ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            break;
        }
    }
    // Under the loop lock no callback is running, and after the cancel none will use answer.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done || !answer.found) return std::nullopt;
    return answer;
}

}  // namespace platform::pulse

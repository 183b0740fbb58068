// The audio layer over the PulseAudio client library: sources stand for input devices.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_hal.h"
#include "platform/dispatch.h"

namespace platform {
namespace {

// Device ids name sources by their names, numbered from 2 on (past 0, no object, and 1, the system
// object) in the order first seen and never reused. The server renumbers its sources whenever it
// restarts, so its own index would name another source afterwards.
constexpr AudioObjectID firstDevice = 2;

// No read may hold up a detection cycle for longer, whatever state the server is in.
constexpr auto readLimit = std::chrono::milliseconds(250);

constexpr std::int32_t ok = 0;
constexpr std::int32_t failed = 1;

struct Listener {
    std::string source;
    AudioObjectPropertyAddress address;
    PropertyListener callback;
};

// A source that listeners follow: its running state as last told, and its index in the current
// connection once that is known.
struct Watched {
    std::string source;
    bool running = false;
    std::optional<std::uint32_t> index;
};

// What one source query found; filled on the loop thread, read by the caller.
struct SourceAnswer {
    bool done = false;
    bool found = false;
    std::string name;
    std::uint32_t index = 0;
    bool running = false;
};

// The connection and the watched sources. The threaded main loop's lock guards the library's
// objects, listeners and watched; mutex guards what the loop thread hands to a waiting caller;
// namesMutex guards the device names.
struct Pulse {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_context* subscribed = nullptr;
    std::vector<Listener> listeners;
    std::vector<Watched> watched;

    std::mutex mutex;
    std::condition_variable answered;
    std::uint64_t stateChanges = 0;

    std::mutex namesMutex;
    std::vector<std::string> deviceNames;  // device id - firstDevice
};

Pulse& pulse() {
    // Lives as long as the process: the loop thread may still be in a callback at exit.
    static Pulse* state = [] {
        auto* p = new Pulse;
        p->loop = pa_threaded_mainloop_new();
        if (p->loop != nullptr && pa_threaded_mainloop_start(p->loop) < 0) {
            pa_threaded_mainloop_free(p->loop);
            p->loop = nullptr;
        }
        return p;
    }();
    return *state;
}

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
    void unlock() { pa_threaded_mainloop_unlock(loop_); }
    void relock() { pa_threaded_mainloop_lock(loop_); }

private:
    pa_threaded_mainloop* loop_;
};

void notifyIfChanged(const std::string& source, bool running);

// Runs on the loop thread, which holds the loop lock.
void onContextState(pa_context* context, void*) {
    Pulse& p = pulse();
    {
        std::lock_guard guard(p.mutex);
        ++p.stateChanges;
    }
    p.answered.notify_all();
    // Without a server no source runs; and the next server numbers its sources anew.
    if (context == p.context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        for (Watched& w : p.watched) {
            w.index.reset();
            notifyIfChanged(w.source, false);
        }
    }
}

std::uint64_t stateChangesSoFar() {
    Pulse& p = pulse();
    std::lock_guard guard(p.mutex);
    return p.stateChanges;
}

// Waits, with the loop unlocked so that its thread can answer, until done() or the deadline.
template <typename Done>
bool waitUntil(LoopLock& lock, Clock::time_point deadline, Done done) {
    Pulse& p = pulse();
    lock.unlock();
    bool met;
    {
        std::unique_lock guard(p.mutex);
        met = p.answered.wait_until(guard, deadline, done);
    }
    lock.relock();
    return met;
}

Watched* watchedSource(std::string_view name) {
    for (Watched& w : pulse().watched) {
        if (w.source == name) return &w;
    }
    return nullptr;
}

Watched* watchedIndex(std::uint32_t index) {
    for (Watched& w : pulse().watched) {
        if (w.index == index) return &w;
    }
    return nullptr;
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* answer = static_cast<SourceAnswer*>(userdata);
    // Any answer tells where a watched source now is.
    if (eol == 0 && info != nullptr && info->name != nullptr) {
        if (Watched* w = watchedSource(info->name)) w->index = info->index;
    }
    {
        std::lock_guard guard(pulse().mutex);
        if (eol == 0 && info != nullptr && info->name != nullptr) {
            answer->found = true;
            answer->name = info->name;
            answer->index = info->index;
            answer->running = info->state == PA_SOURCE_RUNNING;
        } else {
            answer->done = true;
        }
    }
    pulse().answered.notify_all();
}

void onWatchedSourceInfo(pa_context*, const pa_source_info* info, int eol, void*) {
    if (eol != 0 || info == nullptr || info->name == nullptr) return;
    if (Watched* w = watchedSource(info->name)) {
        w->index = info->index;
        notifyIfChanged(w->source, info->state == PA_SOURCE_RUNNING);
    }
}

void watchIndex(pa_context* context, std::uint32_t index) {
    if (pa_operation* op =
            pa_context_get_source_info_by_index(context, index, onWatchedSourceInfo, nullptr)) {
        pa_operation_unref(op);
    }
}

// A source changed in some way (state, volume, ports...): look whether its running state did. A
// new source may be a watched one come back under a new index.
void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void*) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    Watched* w = watchedIndex(index);
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // A source that is gone runs nowhere.
        if (w != nullptr) {
            w->index.reset();
            notifyIfChanged(w->source, false);
        }
        return;
    }
    const bool someUnplaced = std::any_of(pulse().watched.begin(), pulse().watched.end(),
                                          [](const Watched& x) { return !x.index; });
    if (w != nullptr || (kind == PA_SUBSCRIPTION_EVENT_NEW && someUnplaced))
        watchIndex(context, index);
}

void dropContext(Pulse& p) {
    if (p.context == nullptr) return;
    pa_context_set_state_callback(p.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(p.context, nullptr, nullptr);
    pa_context_disconnect(p.context);
    pa_context_unref(p.context);
    p.context = nullptr;
    p.subscribed = nullptr;
}

// A ready connection, made anew when there is none or the server went away. Called with the loop
// locked; gives up at the deadline.
pa_context* connected(LoopLock& lock, Clock::time_point deadline) {
    Pulse& p = pulse();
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
    if (p.subscribed != context) {
        pa_context_set_subscribe_callback(context, onEvent, nullptr);
        if (pa_operation* op =
                pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        p.subscribed = context;
        // Whatever the watched sources did while there was no connection is measured now.
        for (const Watched& w : p.watched) {
            if (pa_operation* op = pa_context_get_source_info_by_name(
                    context, w.source.c_str(), onWatchedSourceInfo, nullptr)) {
                pa_operation_unref(op);
            }
        }
    }
    return context;
}

// Asks for one source, by name or as the default one, within the read limit.
std::optional<SourceAnswer> querySource(const std::optional<std::string>& name) {
    Pulse& p = pulse();
    if (p.loop == nullptr) return std::nullopt;
    const auto deadline = Clock::now() + readLimit;
    LoopLock lock(p.loop);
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

void notifyIfChanged(const std::string& source, bool running) {
    Pulse& p = pulse();
    Watched* w = watchedSource(source);
    if (w == nullptr || w->running == running) return;
    w->running = running;
    for (const Listener& l : p.listeners) {
        if (l.source != source) continue;
        postToMain([callback = l.callback, address = l.address] { callback(1, &address); });
    }
}

std::optional<AudioObjectID> deviceOf(const std::string& name) {
    Pulse& p = pulse();
    std::lock_guard guard(p.namesMutex);
    const auto at = std::find(p.deviceNames.begin(), p.deviceNames.end(), name);
    if (at != p.deviceNames.end())
        return firstDevice + static_cast<AudioObjectID>(at - p.deviceNames.begin());
    if (p.deviceNames.size() >= UINT32_MAX - firstDevice) return std::nullopt;
    p.deviceNames.push_back(name);
    return firstDevice + static_cast<AudioObjectID>(p.deviceNames.size() - 1);
}

std::optional<std::string> nameOf(AudioObjectID device) {
    Pulse& p = pulse();
    std::lock_guard guard(p.namesMutex);
    if (device < firstDevice || device - firstDevice >= p.deviceNames.size()) return std::nullopt;
    return p.deviceNames[device - firstDevice];
}

bool isGlobal(const AudioObjectPropertyAddress& address) {
    return address.scope == globalScope && address.element == mainElement;
}

}  // namespace

std::int32_t getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             std::uint32_t& dataSize, std::uint32_t& data) {
    if (dataSize < sizeof data || !isGlobal(address)) return failed;
    std::uint32_t value = 0;
    if (object == audioSystemObject && address.selector == defaultInputDeviceSelector) {
        const std::optional<SourceAnswer> answer = querySource(std::nullopt);
        const std::optional<AudioObjectID> device = answer ? deviceOf(answer->name) : std::nullopt;
        if (!device) return failed;
        value = *device;
    } else if (address.selector == deviceIsRunningSomewhereSelector) {
        const std::optional<std::string> name = nameOf(object);
        if (!name) return failed;
        const std::optional<SourceAnswer> answer = querySource(name);
        if (!answer) return failed;
        value = answer->running ? 1 : 0;
    } else {
        return failed;
    }
    data = value;
    dataSize = sizeof data;
    return ok;
}

std::int32_t addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 PropertyListener listener) {
    const std::optional<std::string> name = nameOf(object);
    if (!name || address.selector != deviceIsRunningSomewhereSelector || !isGlobal(address))
        return failed;
    // The state now is what the first change is measured against; the read also connects.
    const std::optional<SourceAnswer> now = querySource(name);
    Pulse& p = pulse();
    if (p.loop == nullptr) return failed;
    LoopLock lock(p.loop);
    if (watchedSource(*name) == nullptr) {
        p.watched.push_back(
            Watched{*name, now && now->running, now ? std::optional(now->index) : std::nullopt});
    }
    p.listeners.push_back(Listener{*name, address, std::move(listener)});
    return ok;
}

}  // namespace platform

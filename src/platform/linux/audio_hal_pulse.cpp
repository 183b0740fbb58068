// The audio layer over the PulseAudio client library: sources stand for input devices.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_hal.h"
#include "platform/dispatch.h"
#include "platform/linux/audio_hal_pulse_attribution.h"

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

// A source that listeners follow, and its running state as last told.
struct Watched {
    std::string source;
    bool running = false;
};

// One source as the server last described it.
struct Source {
    std::uint32_t index = 0;
    std::string name;
    bool running = false;
};

// One recording stream (a source output): the source it records from, whether it is corked (then
// it records nothing), and who it is for, as far as the server vouches for that.
struct Output {
    std::uint32_t index = 0;
    std::uint32_t source = PA_INVALID_INDEX;
    bool corked = false;
    Recording who;

    bool operator==(const Output&) const = default;
};

// The mirror as it stood when every query it had asked was answered. One change on the server
// comes as several events whose answers arrive one by one, and between them the mirror is half
// old, half new: reads and listeners see whole bursts only.
struct View {
    std::optional<std::string> defaultSource;
    std::vector<Source> sources;
    std::vector<Output> outputs;
};

// What the server has, kept up to date by its events, so that a read costs no round trip. It is
// rebuilt for every connection from a full query, and answers reads only once the whole of that
// query is in.
struct Mirror {
    pa_context* of = nullptr;
    // Answers of the rebuild still to come: subscription, server, source list, source output list.
    int pending = 0;
    std::optional<std::string> defaultSource;
    std::vector<Source> sources;
    std::vector<Output> outputs;
    int asked = 0;  // queries that events made, not yet answered
    std::optional<View> view;
    // A new default that waits for its source's state: the source in use keeps answering as the
    // default until the new one is heard of, or for a second at most.
    std::optional<std::string> nextDefault;
    Clock::time_point nextDefaultSince;
    // The source in use that reads as running while a switch of the default is under way, and
    // the source whose state ends that: the server tells of the old default going idle as its
    // stream moves, and of the new one running, in answers that may come in two views. Held for a
    // second at most, as nextDefault is.
    bool holding = false;
    std::string heldSource;
    std::optional<std::string> holdEndsWith;
    Clock::time_point holdingSince;
};

// What one source query found; filled on the loop thread, read by the caller.
struct SourceAnswer {
    bool done = false;
    bool found = false;
    std::string name;
    bool running = false;
};

// The connection, the mirror and the watched sources. The threaded main loop's lock guards the
// library's objects, the mirror, listeners and watched; mutex guards what the loop thread hands to
// a waiting caller; namesMutex guards the device names.
struct Pulse {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    Mirror mirror;
    std::vector<Listener> listeners;
    std::vector<Watched> watched;
    // Listeners of which source is the default, and the default as they were last told of it.
    std::vector<PropertyListener> defaultListeners;
    std::optional<std::string> toldDefault;
    std::vector<std::function<void()>> recordingsListeners;
    // One notice of changed recordings waits on the main queue at a time: the cycle it brings reads
    // whatever changed since.
    std::atomic<bool> recordingsNoticePending = false;

    std::mutex mutex;
    std::condition_variable answered;
    std::uint64_t stateChanges = 0;

    std::mutex namesMutex;
    std::vector<std::string> deviceNames;  // device id - firstDevice
};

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

Pulse& pulse() {
    // Lives as long as the process: the loop thread may still be in a callback at exit.
    static Pulse* state = [] {
        silenceLibraryLog();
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

void notifyIfChanged(const std::string& source, bool running) {
    Pulse& p = pulse();
    for (Watched& w : p.watched) {
        if (w.source != source || w.running == running) continue;
        w.running = running;
        for (const Listener& l : p.listeners) {
            if (l.source != source) continue;
            postToMain([callback = l.callback, address = l.address] { callback(1, &address); });
        }
    }
}

// Tells the default's listeners when the default that reads see is another than last told, none
// included.
void tellDefault(const std::optional<std::string>& now) {
    Pulse& p = pulse();
    if (p.defaultListeners.empty() || now == p.toldDefault) return;
    p.toldDefault = now;
    static constexpr AudioObjectPropertyAddress address = {defaultInputDeviceSelector, globalScope,
                                                           mainElement};
    for (const PropertyListener& l : p.defaultListeners)
        postToMain([callback = l] { callback(1, &address); });
}

void notifyRecordings() {
    Pulse& p = pulse();
    if (p.recordingsListeners.empty() || p.recordingsNoticePending.exchange(true)) return;
    postToMain([listeners = p.recordingsListeners] {
        pulse().recordingsNoticePending = false;
        for (const auto& listener : listeners) listener();
    });
}

void wakeWaiters() {
    Pulse& p = pulse();
    {
        std::lock_guard guard(p.mutex);
        ++p.stateChanges;
    }
    p.answered.notify_all();
}

const Source* viewedSource(std::string_view name) {
    const Mirror& m = pulse().mirror;
    if (!m.view) return nullptr;
    for (const Source& s : m.view->sources) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Whether a source reads as running: as the view has it, or held so. Who records is the view's
// alone, so a held source with no stream left on it is no unknown recording.
bool readsRunning(const Source& source) {
    const Mirror& m = pulse().mirror;
    return source.running || (m.holding && source.name == m.heldSource);
}

// Tells each watched source's listeners when what it reads as has changed.
void notifyWatched() {
    for (Watched& w : pulse().watched) {
        const Source* source = viewedSource(w.source);
        notifyIfChanged(w.source, source != nullptr && readsRunning(*source));
    }
}

// Ends a hold that has had its second, and tells the listeners of what the held source then reads.
void expireHold() {
    Mirror& m = pulse().mirror;
    if (!m.holding || Clock::now() - m.holdingSince < std::chrono::seconds(1)) return;
    m.holding = false;
    notifyWatched();
}

// Makes a new default that has waited its second the one that reads see, and tells the default's
// listeners.
void promoteDueDefault() {
    Mirror& m = pulse().mirror;
    if (!m.nextDefault || Clock::now() - m.nextDefaultSince < std::chrono::seconds(1)) return;
    m.defaultSource = std::move(m.nextDefault);
    m.nextDefault.reset();
    m.view->defaultSource = m.defaultSource;
    tellDefault(m.view->defaultSource);
}

// Takes the mirror as the view once nothing it asked for is still to come, and tells listeners
// what changed with it.
void publishView() {
    Pulse& p = pulse();
    Mirror& m = p.mirror;
    if (m.of == nullptr || m.pending > 0 || m.asked > 0) return;
    const bool recordingsChanged = m.view ? m.view->outputs != m.outputs : !m.outputs.empty();
    m.view = View{m.defaultSource, m.sources, m.outputs};
    notifyWatched();
    tellDefault(m.view->defaultSource);
    if (recordingsChanged) notifyRecordings();
    wakeWaiters();
}

// Without a server no source runs and nothing records; and the next server numbers its sources
// anew.
void forgetSources(Pulse& p) {
    const bool recorded = p.mirror.view && !p.mirror.view->outputs.empty();
    p.mirror = Mirror{};
    for (Watched& w : p.watched) notifyIfChanged(w.source, false);
    tellDefault(std::nullopt);
    if (recorded) notifyRecordings();
}

// Whether the mirror may answer reads: its connection is the one in use and ready, and everything
// its rebuild asked for has come in.
bool mirrorIsGood(const Pulse& p) {
    return p.context != nullptr && p.mirror.of == p.context && p.mirror.view &&
           pa_context_get_state(p.context) == PA_CONTEXT_READY;
}

// Marks a part of the rebuild of the current connection's mirror as in, and wakes a reader that
// waits for the whole of it.
void arrived(pa_context* context) {
    Pulse& p = pulse();
    if (context != p.mirror.of || p.mirror.pending == 0) return;
    if (--p.mirror.pending > 0) return;
    publishView();
}

// An answer to a query that an event made is in.
void answered(pa_context* context) {
    Mirror& m = pulse().mirror;
    if (context != m.of || m.asked == 0) return;
    --m.asked;
    publishView();
}

// The loop thread's callbacks below run with the loop lock held.

void onContextState(pa_context* context, void*) {
    Pulse& p = pulse();
    {
        std::lock_guard guard(p.mutex);
        ++p.stateChanges;
    }
    p.answered.notify_all();
    if (context == p.context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        forgetSources(p);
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

std::vector<Source>::iterator mirroredIndex(std::uint32_t index) {
    auto& sources = pulse().mirror.sources;
    return std::find_if(sources.begin(), sources.end(),
                        [index](const Source& s) { return s.index == index; });
}

// Answers of the connection the mirror is kept for, and only those, change it.
bool mirrors(pa_context* context) {
    return context != nullptr && context == pulse().mirror.of;
}

void record(pa_context* context, const pa_source_info* info) {
    if (!mirrors(context) || info == nullptr || info->name == nullptr) return;
    Mirror& m = pulse().mirror;
    const bool running = info->state == PA_SOURCE_RUNNING;
    const auto at = mirroredIndex(info->index);
    if (at == m.sources.end()) {
        m.sources.push_back(Source{info->index, info->name, running});
    } else {
        at->name = info->name;
        at->running = running;
    }
    // The new default's state is in: from this burst on it is the default.
    if (m.nextDefault == info->name) {
        m.defaultSource = std::move(m.nextDefault);
        m.nextDefault.reset();
    }
    if (m.holding && m.holdEndsWith == info->name) m.holding = false;
}

void onSourceListed(pa_context* context, const pa_source_info* info, int eol, void*) {
    if (eol == 0) {
        record(context, info);
    } else if (eol > 0) {
        arrived(context);
    }
    // A failed listing leaves the rebuild unfinished, and reads go to the server.
}

void onSourceUpdated(pa_context* context, const pa_source_info* info, int eol, void*) {
    if (eol == 0) {
        record(context, info);
    } else {
        answered(context);
    }
}

void onServerInfo(pa_context* context, const pa_server_info* info, void* rebuild) {
    if (!mirrors(context) || info == nullptr) return;
    Mirror& m = pulse().mirror;
    std::optional<std::string> named = info->default_source_name != nullptr
                                           ? std::optional<std::string>(info->default_source_name)
                                           : std::nullopt;
    if (rebuild != nullptr) {
        m.defaultSource = std::move(named);
        arrived(context);
        return;
    }
    // The server moves the recordings that follow the default after it says so, and the new
    // default is heard of only then; until that, or for a second at most, the source in use stays
    // the default, so that a switch while recording reads as in use throughout.
    const auto current = std::find_if(m.sources.begin(), m.sources.end(),
                                      [&](const Source& s) { return s.name == m.defaultSource; });
    const bool inUse = current != m.sources.end() && current->running;
    // A switch away from the source in use moves its stream; so does one while a switch is under
    // way, back again included.
    const bool switching = (inUse && named != m.defaultSource) || m.nextDefault || m.holding;
    if (named == m.defaultSource) {
        m.nextDefault.reset();
    } else if (inUse && named) {
        m.nextDefault = std::move(named);
        m.nextDefaultSince = Clock::now();
    } else {
        m.defaultSource = std::move(named);
        m.nextDefault.reset();
    }
    m.holding = switching && m.defaultSource.has_value();
    if (m.holding) {
        m.heldSource = *m.defaultSource;
        m.holdEndsWith = m.nextDefault ? m.nextDefault : m.defaultSource;
        m.holdingSince = Clock::now();
    }
    answered(context);
}

void recordOutput(pa_context* context, const pa_source_output_info* info) {
    if (!mirrors(context) || info == nullptr) return;
    Output output{info->index, info->source, info->corked != 0,
                  attributeRecording(info->proplist, info->client != PA_INVALID_INDEX)};
    auto& outputs = pulse().mirror.outputs;
    const auto at = std::find_if(outputs.begin(), outputs.end(),
                                 [&](const Output& o) { return o.index == info->index; });
    if (at == outputs.end()) {
        outputs.push_back(std::move(output));
    } else {
        *at = std::move(output);
    }
}

void onOutputListed(pa_context* context, const pa_source_output_info* info, int eol, void*) {
    if (eol == 0) {
        recordOutput(context, info);
    } else if (eol > 0) {
        arrived(context);
    }
}

void onOutputUpdated(pa_context* context, const pa_source_output_info* info, int eol, void*) {
    if (eol == 0) {
        recordOutput(context, info);
    } else {
        answered(context);
    }
}

void onSubscribed(pa_context* context, int success, void*) {
    if (success != 0) arrived(context);
}

void release(pa_operation* op) {
    if (op != nullptr) pa_operation_unref(op);
}

// Tags the server answer that belongs to a rebuild.
int rebuildTag;

// A query that an event makes; its answer is awaited before the view moves on.
void ask(pa_operation* op) {
    if (op == nullptr) return;
    ++pulse().mirror.asked;
    pa_operation_unref(op);
}

// The server tells of each new, changed and removed source and recording stream, and of changes to
// its own settings, among them the default source; what changed is then asked for. Every change of
// a source, its volume as much as its state, comes this way, and only its running state matters to
// listeners; of a stream, only its source, cork and client.
void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void*) {
    if (!mirrors(context)) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        ask(pa_context_get_server_info(context, onServerInfo, nullptr));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // A source that is gone runs nowhere.
        const auto at = mirroredIndex(index);
        if (at != pulse().mirror.sources.end()) pulse().mirror.sources.erase(at);
        publishView();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        ask(pa_context_get_source_info_by_index(context, index, onSourceUpdated, nullptr));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT &&
               kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        std::erase_if(pulse().mirror.outputs,
                      [index](const Output& o) { return o.index == index; });
        publishView();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
        ask(pa_context_get_source_output_info(context, index, onOutputUpdated, nullptr));
    }
}

// Subscribes first, then asks for everything: an event that comes before the full answer makes
// its own query, which the server answers after the full one, so the last word on each source is
// always the newest.
void rebuildMirror(pa_context* context) {
    Pulse& p = pulse();
    p.mirror = Mirror{};
    p.mirror.of = context;
    p.mirror.pending = 4;
    pa_context_set_subscribe_callback(context, onEvent, nullptr);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    release(pa_context_subscribe(context, mask, onSubscribed, nullptr));
    release(pa_context_get_server_info(context, onServerInfo, &rebuildTag));
    release(pa_context_get_source_info_list(context, onSourceListed, nullptr));
    release(pa_context_get_source_output_info_list(context, onOutputListed, nullptr));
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
    // A ready connection without its mirror is one just made.
    if (p.mirror.of != context) rebuildMirror(context);
    return context;
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* answer = static_cast<SourceAnswer*>(userdata);
    {
        std::lock_guard guard(pulse().mutex);
        if (eol == 0 && info != nullptr && info->name != nullptr) {
            answer->found = true;
            answer->name = info->name;
            answer->running = info->state == PA_SOURCE_RUNNING;
        } else {
            answer->done = true;
        }
    }
    pulse().answered.notify_all();
}

// One source, by name or as the default one: from the mirror when it is good, otherwise from the
// server within the read limit.
std::optional<SourceAnswer> querySource(const std::optional<std::string>& name) {
    Pulse& p = pulse();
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

std::vector<Recording> recordingsOf(AudioObjectID device) {
    const std::vector<Recording> unknown(1);
    const std::optional<std::string> name = nameOf(device);
    Pulse& p = pulse();
    if (!name || p.loop == nullptr) return unknown;
    const auto deadline = Clock::now() + readLimit;
    LoopLock lock(p.loop);
    // Only the mirror knows the streams. One that is being rebuilt, as at start or after a
    // restart of the server, is waited for rather than answered with "unknown", which would count
    // a meeting application that merely runs.
    if (!mirrorIsGood(p)) {
        pa_context* context = connected(lock, deadline);
        while (context != nullptr && p.context == context && !mirrorIsGood(p)) {
            const std::uint64_t seen = stateChangesSoFar();
            if (!waitUntil(lock, deadline, [&] { return p.stateChanges != seen; })) break;
        }
        if (!mirrorIsGood(p)) return unknown;
    }
    const Source* source = viewedSource(*name);
    if (source == nullptr) return {};
    std::vector<Recording> recordings;
    for (const Output& output : p.mirror.view->outputs) {
        if (output.source == source->index && !output.corked) recordings.push_back(output.who);
    }
    // A source runs only for a stream; when it runs for none that the server shows, someone the
    // server does not show records.
    if (recordings.empty() && source->running) return unknown;
    return recordings;
}

void addRecordingsListener(std::function<void()> onChange) {
    Pulse& p = pulse();
    if (p.loop == nullptr) return;
    LoopLock lock(p.loop);
    p.recordingsListeners.push_back(std::move(onChange));
}

std::int32_t addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 PropertyListener listener) {
    if (object == audioSystemObject && address.selector == defaultInputDeviceSelector &&
        isGlobal(address)) {
        // The read connects, and the default it finds is what the first change is measured
        // against.
        const std::optional<SourceAnswer> now = querySource(std::nullopt);
        Pulse& p = pulse();
        if (p.loop == nullptr) return failed;
        LoopLock lock(p.loop);
        if (p.defaultListeners.empty() && mirrorIsGood(p)) {
            promoteDueDefault();
            p.toldDefault = p.mirror.view->defaultSource;
        } else if (p.defaultListeners.empty()) {
            p.toldDefault = now ? std::optional<std::string>(now->name) : std::nullopt;
        }
        p.defaultListeners.push_back(std::move(listener));
        return ok;
    }
    const std::optional<std::string> name = nameOf(object);
    if (!name || address.selector != deviceIsRunningSomewhereSelector || !isGlobal(address))
        return failed;
    // The state now is what the first change is measured against; the read also connects.
    const std::optional<SourceAnswer> now = querySource(name);
    Pulse& p = pulse();
    if (p.loop == nullptr) return failed;
    LoopLock lock(p.loop);
    if (std::none_of(p.watched.begin(), p.watched.end(),
                     [&](const Watched& w) { return w.source == *name; })) {
        // The mirror may have moved on since the read; a change after this point is told.
        const Source* mirrored = mirrors(p.context) ? viewedSource(*name) : nullptr;
        p.watched.push_back(
            Watched{*name, mirrored != nullptr ? mirrored->running : now && now->running});
    }
    p.listeners.push_back(Listener{*name, address, std::move(listener)});
    return ok;
}

}  // namespace platform

// The mirror of the PulseAudio server's sources, default source and recording streams, which the
// server's events keep current, published to reads and listeners one whole burst at a time, with
// the hold of the old default while a switch is under way.
#include <algorithm>

#include "platform/linux/audio_hal_pulse_attribution.h"
#include "platform/linux/audio_hal_pulse_state.h"

namespace platform::pulse {
namespace {

void notifyIfChanged(const std::string& source, bool running) {
    Pulse& p = state();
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
    Pulse& p = state();
    if (p.defaultListeners.empty() || now == p.toldDefault) return;
    p.toldDefault = now;
    static constexpr AudioObjectPropertyAddress address = {defaultInputDeviceSelector, globalScope,
                                                           mainElement};
    for (const PropertyListener& l : p.defaultListeners)
        postToMain([callback = l] { callback(1, &address); });
}

void notifyRecordings() {
    Pulse& p = state();
    if (p.recordingsListeners.empty() || p.recordingsNoticePending.exchange(true)) return;
    postToMain([listeners = p.recordingsListeners] {
        state().recordingsNoticePending = false;
        for (const auto& listener : listeners) listener();
    });
}

void wakeWaiters() {
    Pulse& p = state();
    {
        std::lock_guard guard(p.mutex);
        ++p.stateChanges;
    }
    p.answered.notify_all();
}

// Tells each watched source's listeners when what it reads as has changed.
void notifyWatched() {
    for (Watched& w : state().watched) {
        const Source* source = viewedSource(w.source);
        notifyIfChanged(w.source, source != nullptr && readsRunning(*source));
    }
}

// Takes the mirror as the view once nothing it asked for is still to come, and tells listeners
// what changed with it.
void publishView() {
    Pulse& p = state();
    Mirror& m = p.mirror;
    if (m.of == nullptr || m.pending > 0 || m.asked > 0) return;
    const bool recordingsChanged = m.view ? m.view->outputs != m.outputs : !m.outputs.empty();
    m.view = View{m.defaultSource, m.sources, m.outputs};
    notifyWatched();
    tellDefault(m.view->defaultSource);
    if (recordingsChanged) notifyRecordings();
    wakeWaiters();
}

// Marks a part of the rebuild of the current connection's mirror as in, and wakes a reader that
// waits for the whole of it.
void arrived(pa_context* context) {
    Pulse& p = state();
    if (context != p.mirror.of || p.mirror.pending == 0) return;
    if (--p.mirror.pending > 0) return;
    publishView();
}

// An answer to a query that an event made is in.
void answered(pa_context* context) {
    Mirror& m = state().mirror;
    if (context != m.of || m.asked == 0) return;
    --m.asked;
    publishView();
}

std::vector<Source>::iterator mirroredIndex(std::uint32_t index) {
    auto& sources = state().mirror.sources;
    return std::find_if(sources.begin(), sources.end(),
                        [index](const Source& s) { return s.index == index; });
}

void record(pa_context* context, const pa_source_info* info) {
    if (!mirrors(context) || info == nullptr || info->name == nullptr) return;
    Mirror& m = state().mirror;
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
    Mirror& m = state().mirror;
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
    auto& outputs = state().mirror.outputs;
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
    ++state().mirror.asked;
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
        if (at != state().mirror.sources.end()) state().mirror.sources.erase(at);
        publishView();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        ask(pa_context_get_source_info_by_index(context, index, onSourceUpdated, nullptr));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT &&
               kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        std::erase_if(state().mirror.outputs,
                      [index](const Output& o) { return o.index == index; });
        publishView();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
        ask(pa_context_get_source_output_info(context, index, onOutputUpdated, nullptr));
    }
}

}  // namespace

const Source* viewedSource(std::string_view name) {
    const Mirror& m = state().mirror;
    if (!m.view) return nullptr;
    for (const Source& s : m.view->sources) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Whether a source reads as running: as the view has it, or held so. Who records is the view's
// alone, so a held source with no stream left on it is no unknown recording.
bool readsRunning(const Source& source) {
    const Mirror& m = state().mirror;
    return source.running || (m.holding && source.name == m.heldSource);
}

// Ends a hold that has had its second, and tells the listeners of what the held source then reads.
void expireHold() {
    Mirror& m = state().mirror;
    if (!m.holding || Clock::now() - m.holdingSince < std::chrono::seconds(1)) return;
    m.holding = false;
    notifyWatched();
}

// Makes a new default that has waited its second the one that reads see, and tells the default's
// listeners.
void promoteDueDefault() {
    Mirror& m = state().mirror;
    if (!m.nextDefault || Clock::now() - m.nextDefaultSince < std::chrono::seconds(1)) return;
    m.defaultSource = std::move(m.nextDefault);
    m.nextDefault.reset();
    m.view->defaultSource = m.defaultSource;
    tellDefault(m.view->defaultSource);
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

// Answers of the connection the mirror is kept for, and only those, change it.
bool mirrors(pa_context* context) {
    return context != nullptr && context == state().mirror.of;
}

// Subscribes first, then asks for everything: an event that comes before the full answer makes
// its own query, which the server answers after the full one, so the last word on each source is
// always the newest.
void rebuildMirror(pa_context* context) {
    Pulse& p = state();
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

}  // namespace platform::pulse

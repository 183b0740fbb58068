// The audio seam over PulseAudio: sources stand for input devices, named by device ids of our own;
// reads and listeners answer from the mirror, or from the server while it is not good.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_hal.h"
#include "platform/linux/audio_hal_pulse_state.h"

namespace platform {
namespace {

using namespace pulse;

constexpr std::int32_t ok = 0;
constexpr std::int32_t failed = 1;

std::optional<AudioObjectID> deviceOf(const std::string& name) {
    Pulse& p = state();
    std::lock_guard guard(p.namesMutex);
    const auto at = std::find(p.deviceNames.begin(), p.deviceNames.end(), name);
    if (at != p.deviceNames.end())
        return firstDevice + static_cast<AudioObjectID>(at - p.deviceNames.begin());
    if (p.deviceNames.size() >= UINT32_MAX - firstDevice) return std::nullopt;
    p.deviceNames.push_back(name);
    return firstDevice + static_cast<AudioObjectID>(p.deviceNames.size() - 1);
}

std::optional<std::string> nameOf(AudioObjectID device) {
    Pulse& p = state();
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
    Pulse& p = state();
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
    Pulse& p = state();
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
        Pulse& p = state();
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
    Pulse& p = state();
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

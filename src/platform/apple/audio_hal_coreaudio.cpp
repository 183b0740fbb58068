// The audio seam over CoreAudio's object model: which process objects are watched, who records,
// and the listeners, decided here over the calls of audio_hal_coreaudio_port.h. Nothing in this
// file touches the system, so it is built and tested everywhere.
#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/apple/audio_hal_coreaudio_port.h"
#include "platform/audio_hal.h"
#include "platform/dispatch.h"

namespace platform {
namespace {

// Process objects, from macOS 14.2 on.
constexpr std::uint32_t processObjectList = fourCharCode("prs#");
constexpr std::uint32_t processPID = fourCharCode("ppid");
constexpr std::uint32_t processBundleID = fourCharCode("pbid");
constexpr std::uint32_t processIsRunningInput = fourCharCode("piri");

constexpr AudioObjectPropertyAddress global(std::uint32_t selector) {
    return {selector, globalScope, mainElement};
}

bool listsProcesses() {
    return coreaudio::hasProperty(audioSystemObject, global(processObjectList));
}

// The list of process objects, or nothing when it cannot be read whole. It may grow between the
// size read and the data read: a read that fills all its room may have been cut short, and is
// made again with more.
std::optional<std::vector<AudioObjectID>> processObjects() {
    constexpr int attempts = 4;
    std::uint32_t size = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (coreaudio::propertySize(audioSystemObject, global(processObjectList), size) != 0)
            return std::nullopt;
        // Room for a few more than the size said, and twice as much after each cut.
        std::vector<AudioObjectID> objects((size / sizeof(AudioObjectID) + 8) << attempt);
        const auto room = static_cast<std::uint32_t>(objects.size() * sizeof(AudioObjectID));
        std::uint32_t written = room;
        // A system that says the room is too small has grown since: ask for its size again.
        if (coreaudio::readProperty(audioSystemObject, global(processObjectList), written,
                                    objects.data()) != 0)
            continue;
        if (written < room) {
            objects.resize(written / sizeof(AudioObjectID));
            return objects;
        }
    }
    return std::nullopt;
}

template <typename Value>
bool readValue(AudioObjectID object, std::uint32_t selector, Value& value) {
    Value read{};
    std::uint32_t size = sizeof read;
    if (coreaudio::readProperty(object, global(selector), size, &read) != 0 || size != sizeof read)
        return false;
    value = read;
    return true;
}

bool deviceRuns(AudioObjectID device) {
    std::uint32_t running = 0;
    return device != 0 && readValue(device, deviceIsRunningSomewhereSelector, running) &&
           running != 0;
}

// One call of addRecordingsListener: the process objects whose running input it listens to.
struct RecordingsWatch {
    std::function<void()> onChange;
    // Touched on the main queue only.
    std::map<AudioObjectID, coreaudio::ListenerToken> watched;
};

// A process object's running input can change without the list changing, so each object gets a
// listener of its own as it appears, and loses it as it goes. A list that cannot be read whole
// changes nothing: the next one that can is compared with what is watched.
void followProcesses(const std::shared_ptr<RecordingsWatch>& watch) {
    const std::optional<std::vector<AudioObjectID>> objects = processObjects();
    if (!objects) return;
    std::erase_if(
        watch->watched, [&](const std::pair<const AudioObjectID, coreaudio::ListenerToken>& entry) {
            if (std::find(objects->begin(), objects->end(), entry.first) != objects->end())
                return false;
            coreaudio::removeListener(entry.first, global(processIsRunningInput), entry.second);
            return true;
        });
    for (AudioObjectID process : *objects) {
        if (watch->watched.contains(process)) continue;
        coreaudio::ListenerToken token = 0;
        // An object that is gone before it could be watched is watched by no one; the list's
        // next change drops it.
        if (coreaudio::addListener(
                process, global(processIsRunningInput),
                [watch](std::uint32_t, const AudioObjectPropertyAddress*) {
                    postToMain(watch->onChange);
                },
                token) == 0)
            watch->watched.emplace(process, token);
    }
}

}  // namespace

std::int32_t getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             std::uint32_t& dataSize, std::uint32_t& data) {
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    const std::int32_t status = coreaudio::readProperty(object, address, size, &value);
    dataSize = size;
    if (status != 0) return status;
    // The system's code for a value of another size than asked.
    if (size != sizeof value) return static_cast<std::int32_t>(fourCharCode("!siz"));
    data = value;
    return 0;
}

std::int32_t addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 PropertyListener listener) {
    coreaudio::ListenerToken token = 0;
    return coreaudio::addListener(
        object, address,
        [listener = std::move(listener)](std::uint32_t count,
                                         const AudioObjectPropertyAddress* changed) {
            std::vector<AudioObjectPropertyAddress> addresses(changed, changed + count);
            postToMain([listener, addresses = std::move(addresses)] {
                listener(static_cast<std::uint32_t>(addresses.size()), addresses.data());
            });
        },
        token);
}

std::vector<Recording> recordingsOf(AudioObjectID device) {
    const std::vector<Recording> unknown(1);
    // The system says which processes run input, not on which device; and before 14.2 nothing
    // says who records at all. That is asked only of a list that cannot be read, so a cycle
    // costs the list alone.
    const std::optional<std::vector<AudioObjectID>> objects = processObjects();
    if (!objects && !listsProcesses()) return unknown;
    std::vector<Recording> recordings;
    for (AudioObjectID process : objects.value_or(std::vector<AudioObjectID>{})) {
        std::uint32_t input = 0;
        if (!readValue(process, processIsRunningInput, input) || input == 0) continue;
        Recording who;
        std::int32_t pid = 0;
        if (readValue(process, processPID, pid) && pid > 0) who.pid = pid;
        who.appId = coreaudio::readString(process, global(processBundleID));
        recordings.push_back(std::move(who));
    }
    // A device runs only for someone; when it runs for no process the list shows (the list not yet
    // caught up, or a daemon that records for another), someone the system does not show records.
    if (recordings.empty() && deviceRuns(device)) return unknown;
    return recordings;
}

void addRecordingsListener(std::function<void()> onChange) {
    if (!listsProcesses()) return;
    const auto watch = std::make_shared<RecordingsWatch>(RecordingsWatch{std::move(onChange), {}});
    followProcesses(watch);
    coreaudio::ListenerToken token = 0;
    coreaudio::addListener(
        audioSystemObject, global(processObjectList),
        [watch](std::uint32_t, const AudioObjectPropertyAddress*) {
            postToMain([watch] {
                followProcesses(watch);
                watch->onChange();
            });
        },
        token);
}

}  // namespace platform

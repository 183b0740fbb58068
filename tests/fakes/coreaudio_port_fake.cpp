// The fake CoreAudio calls over the objects of coreaudio_port_fake.h.
#include "fakes/coreaudio_port_fake.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

constexpr std::int32_t unknownProperty = static_cast<std::int32_t>(platform::fourCharCode("who?"));
constexpr std::int32_t badSize = static_cast<std::int32_t>(platform::fourCharCode("!siz"));
constexpr std::int32_t badObject = static_cast<std::int32_t>(platform::fourCharCode("!obj"));

bool exists(const fakes::CoreAudio& hal, platform::AudioObjectID object) {
    const auto named = [object](const auto& entry) { return entry.first.first == object; };
    return std::any_of(hal.values.begin(), hal.values.end(), named) ||
           std::any_of(hal.lists.begin(), hal.lists.end(), named) ||
           std::any_of(hal.strings.begin(), hal.strings.end(), named);
}

}  // namespace

namespace fakes {

CoreAudio& coreAudio() {
    static CoreAudio hal;
    return hal;
}

std::size_t CoreAudio::listenersOn(platform::AudioObjectID object, std::uint32_t selector) {
    const std::lock_guard guard(lock);
    return static_cast<std::size_t>(
        std::count_if(listeners.begin(), listeners.end(), [&](const auto& entry) {
            return entry.second.object == object && entry.second.selector == selector;
        }));
}

void CoreAudio::fire(platform::AudioObjectID object, std::uint32_t selector) {
    std::vector<platform::PropertyListener> called;
    {
        const std::lock_guard guard(lock);
        for (const auto& [token, entry] : listeners) {
            if (entry.object == object && entry.selector == selector)
                called.push_back(entry.listener);
        }
    }
    const platform::AudioObjectPropertyAddress changed = {selector, platform::globalScope,
                                                          platform::mainElement};
    std::thread([&] {
        for (const platform::PropertyListener& listener : called) listener(1, &changed);
    }).join();
}

void CoreAudio::clear() {
    const std::lock_guard guard(lock);
    values.clear();
    lists.clear();
    strings.clear();
    failingListReads = 0;
    afterSizeRead = nullptr;
    shortListReadsFail = false;
    listeners.clear();
}

}  // namespace fakes

namespace platform::coreaudio {

using fakes::coreAudio;

bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    fakes::CoreAudio& hal = coreAudio();
    const std::lock_guard guard(hal.lock);
    const fakes::CoreAudio::Key key{object, address.selector};
    return hal.values.contains(key) || hal.lists.contains(key) || hal.strings.contains(key);
}

std::int32_t propertySize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          std::uint32_t& size) {
    fakes::CoreAudio& hal = coreAudio();
    std::function<void()> meanwhile;
    std::int32_t status = 0;
    {
        const std::lock_guard guard(hal.lock);
        const fakes::CoreAudio::Key key{object, address.selector};
        if (const auto list = hal.lists.find(key); list != hal.lists.end()) {
            size = static_cast<std::uint32_t>(list->second.size() * sizeof(AudioObjectID));
            meanwhile = std::exchange(hal.afterSizeRead, nullptr);
        } else if (hal.values.contains(key)) {
            size = sizeof(std::uint32_t);
        } else {
            status = unknownProperty;
        }
    }
    if (meanwhile) meanwhile();
    return status;
}

std::int32_t readProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          std::uint32_t& size, void* data) {
    fakes::CoreAudio& hal = coreAudio();
    const std::lock_guard guard(hal.lock);
    const fakes::CoreAudio::Key key{object, address.selector};
    if (const auto list = hal.lists.find(key); list != hal.lists.end()) {
        if (hal.failingListReads > 0) {
            --hal.failingListReads;
            return unknownProperty;
        }
        const std::size_t room = size / sizeof(AudioObjectID);
        if (room < list->second.size() && hal.shortListReadsFail) return badSize;
        const std::size_t count = std::min(room, list->second.size());
        if (count > 0) std::memcpy(data, list->second.data(), count * sizeof(AudioObjectID));
        size = static_cast<std::uint32_t>(count * sizeof(AudioObjectID));
        return 0;
    }
    const auto value = hal.values.find(key);
    if (value == hal.values.end()) return exists(hal, object) ? unknownProperty : badObject;
    if (size < sizeof value->second) return badSize;
    std::memcpy(data, &value->second, sizeof value->second);
    size = sizeof value->second;
    return 0;
}

std::optional<std::string> readString(AudioObjectID object,
                                      const AudioObjectPropertyAddress& address) {
    fakes::CoreAudio& hal = coreAudio();
    const std::lock_guard guard(hal.lock);
    const auto string = hal.strings.find({object, address.selector});
    if (string == hal.strings.end() || string->second.empty()) return std::nullopt;
    return string->second;
}

std::int32_t addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                         PropertyListener listener, ListenerToken& token) {
    fakes::CoreAudio& hal = coreAudio();
    const std::lock_guard guard(hal.lock);
    if (!exists(hal, object)) return badObject;
    token = ++hal.lastToken;
    hal.listeners.emplace(
        token, fakes::CoreAudio::Listener{object, address.selector, std::move(listener)});
    return 0;
}

void removeListener(AudioObjectID, const AudioObjectPropertyAddress&, ListenerToken token) {
    fakes::CoreAudio& hal = coreAudio();
    const std::lock_guard guard(hal.lock);
    hal.listeners.erase(token);
}

}  // namespace platform::coreaudio

// The microphone probe and change listener over the audio hardware layer.
#include "audio/mic.h"

#include <memory>
#include <set>

namespace audio {
namespace {

using platform::AudioObjectID;
using platform::AudioObjectPropertyAddress;

constexpr AudioObjectPropertyAddress defaultInputDevice = {
    platform::defaultInputDeviceSelector, platform::globalScope, platform::mainElement};
constexpr AudioObjectPropertyAddress runningSomewhere = {
    platform::deviceIsRunningSomewhereSelector, platform::globalScope, platform::mainElement};

// Statuses are not looked at: a read that fails leaves the 0 set beforehand.
std::uint32_t readValue(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    platform::getPropertyData(object, address, size, value);
    return value;
}

}  // namespace

bool isMicActive(std::optional<AudioObjectID> deviceID) {
    AudioObjectID device = deviceID.value_or(0);
    if (device == 0) device = readValue(platform::audioSystemObject, defaultInputDevice);
    // Made even for device 0, where it simply fails.
    return readValue(device, runningSomewhere) != 0;
}

void setupMicListener(std::function<void(bool)> onChange) {
    // Registrations are for good, so each device that has been the default keeps its listener;
    // only the one that is the default now is heard. A device that comes back as the default is
    // not registered twice.
    struct Following {
        std::function<void(bool)> onChange;
        std::set<AudioObjectID> listened;
    };
    const auto following = std::make_shared<Following>(Following{std::move(onChange), {}});
    // Called on the main queue only, as the notifications are.
    auto listenTo = [following](AudioObjectID device) {
        if (device == 0 || !following->listened.insert(device).second) return;
        platform::addPropertyListener(
            device, runningSomewhere,
            [device, following](std::uint32_t, const AudioObjectPropertyAddress*) {
                if (readValue(platform::audioSystemObject, defaultInputDevice) != device) return;
                following->onChange(isMicActive(device));
            });
    };
    // Another default, a device plugged in where there was none, or none left: each may change
    // whether the microphone is in use, and is told like a change of the device itself.
    platform::addPropertyListener(
        platform::audioSystemObject, defaultInputDevice,
        [following, listenTo](std::uint32_t, const AudioObjectPropertyAddress*) {
            const AudioObjectID device = readValue(platform::audioSystemObject, defaultInputDevice);
            listenTo(device);
            following->onChange(isMicActive(device));
        });
    listenTo(readValue(platform::audioSystemObject, defaultInputDevice));
}

std::vector<platform::Recording> currentRecordings() {
    return platform::recordingsOf(readValue(platform::audioSystemObject, defaultInputDevice));
}

void setupRecordingsListener(std::function<void()> onChange) {
    platform::addRecordingsListener(std::move(onChange));
}

}  // namespace audio

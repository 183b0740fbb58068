// The microphone probe and change listener over the audio hardware layer.
#include "audio/mic.h"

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
    // The device is fixed here: notifications follow it even after the default changes.
    const AudioObjectID listened = readValue(platform::audioSystemObject, defaultInputDevice);
    platform::addPropertyListener(
        listened, runningSomewhere,
        [listened, onChange = std::move(onChange)](
            std::uint32_t, const AudioObjectPropertyAddress*) { onChange(isMicActive(listened)); });
}

std::vector<platform::Recording> currentRecordings() {
    return platform::recordingsOf(readValue(platform::audioSystemObject, defaultInputDevice));
}

void setupRecordingsListener(std::function<void()> onChange) {
    platform::addRecordingsListener(std::move(onChange));
}

}  // namespace audio

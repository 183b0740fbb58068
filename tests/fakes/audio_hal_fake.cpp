// Stands in for the audio hardware layer.
#include "fakes/audio_hal_fake.h"

#include "platform/dispatch.h"

namespace fakes {

AudioHal& audioHal() {
    static AudioHal current;
    return current;
}

void AudioHal::notify(platform::AudioObjectID object, std::uint32_t selector,
                      std::vector<platform::AudioObjectPropertyAddress> changed) {
    for (const Registration& r : registrations) {
        if (r.object != object || r.address.selector != selector) continue;
        platform::postToMain([listener = r.listener, changed] {
            listener(static_cast<std::uint32_t>(changed.size()), changed.data());
        });
    }
}

void AudioHal::notifyRecordings() {
    for (const auto& listener : recordingsListeners) platform::postToMain(listener);
}

}  // namespace fakes

std::vector<platform::Recording> platform::recordingsOf(AudioObjectID device) {
    auto& hal = fakes::audioHal();
    hal.recordingReads.push_back(device);
    const auto found = hal.recordings.find(device);
    return found == hal.recordings.end() ? std::vector<Recording>{} : found->second;
}

void platform::addRecordingsListener(std::function<void()> onChange) {
    fakes::audioHal().recordingsListeners.push_back(std::move(onChange));
}

std::int32_t platform::getPropertyData(AudioObjectID object,
                                       const AudioObjectPropertyAddress& address,
                                       std::uint32_t& dataSize, std::uint32_t& data) {
    auto& hal = fakes::audioHal();
    hal.reads.emplace_back(object, address.selector);
    const auto found = hal.values.find({object, address.selector});
    if (dataSize < sizeof data || found == hal.values.end()) return 1;
    data = found->second;
    dataSize = sizeof data;
    return 0;
}

std::int32_t platform::addPropertyListener(AudioObjectID object,
                                           const AudioObjectPropertyAddress& address,
                                           PropertyListener listener) {
    fakes::audioHal().registrations.push_back({object, address, std::move(listener)});
    return 0;
}

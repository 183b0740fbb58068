// Audio object properties held in memory, with a log of reads and notifications on demand.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "platform/audio_hal.h"

namespace fakes {

struct AudioHal {
    // (object, selector) to value; a missing key makes the read fail.
    std::map<std::pair<platform::AudioObjectID, std::uint32_t>, std::uint32_t> values;
    std::vector<std::pair<platform::AudioObjectID, std::uint32_t>> reads;

    struct Registration {
        platform::AudioObjectID object;
        platform::AudioObjectPropertyAddress address;
        platform::PropertyListener listener;
    };
    std::vector<Registration> registrations;

    // Posts one notification to the main queue for each listener of that object's property.
    void notify(platform::AudioObjectID object, std::uint32_t selector,
                std::vector<platform::AudioObjectPropertyAddress> changed);

    // Who records from each device; a device not named here has no recording.
    std::map<platform::AudioObjectID, std::vector<platform::Recording>> recordings;
    std::vector<platform::AudioObjectID> recordingReads;
    std::vector<std::function<void()>> recordingsListeners;

    // Posts one notice to the main queue for each listener of who records.
    void notifyRecordings();
};

AudioHal& audioHal();

}  // namespace fakes

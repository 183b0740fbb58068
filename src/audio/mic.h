// Whether the default audio input device is in use, and notice of each change of that.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/audio_hal.h"

namespace audio {

// True while the device runs in any process. Absent or 0 asks about the current default input
// device; any failure to read counts as not running.
bool isMicActive(std::optional<platform::AudioObjectID> deviceID = std::nullopt);

// Calls onChange on the main queue after each change notification of the device that is the
// default input device now, and after each change of which device that is (one plugged in where
// there was none included), with the default device's state at that moment. Registered for good.
void setupMicListener(std::function<void(bool)> onChange);

// Who records from the current default input device now, as far as the platform can tell.
std::vector<platform::Recording> currentRecordings();

// Calls onChange on the main queue after each change in who records, even while the device keeps
// running. Registered for good.
void setupRecordingsListener(std::function<void()> onChange);

}  // namespace audio

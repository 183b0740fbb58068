// Audio objects and their properties, shaped after the calls the microphone logic makes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/audio_records.h"

namespace platform {

// 0 names no object.
using AudioObjectID = std::uint32_t;

struct AudioObjectPropertyAddress {
    std::uint32_t selector;
    std::uint32_t scope;
    std::uint32_t element;
};

// A four-character code: its ASCII characters packed with the first in the most significant byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

constexpr AudioObjectID audioSystemObject = 1;
constexpr std::uint32_t defaultInputDeviceSelector = fourCharCode("dIn ");
constexpr std::uint32_t deviceIsRunningSomewhereSelector = fourCharCode("gone");
constexpr std::uint32_t globalScope = fourCharCode("glob");
constexpr std::uint32_t mainElement = 0;
// The packing, against the values the system's headers spell out in hexadecimal.
static_assert(defaultInputDeviceSelector == 0x64496E20u);
static_assert(deviceIsRunningSomewhereSelector == 0x676F6E65u);
static_assert(globalScope == 0x676C6F62u);

// Reads a property of one 32-bit value. dataSize must hold at least 4; on success the value is in
// data and 0 is returned, on failure data is left as it was and the status is nonzero.
std::int32_t getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             std::uint32_t& dataSize, std::uint32_t& data);

// Called on the main queue after each change of the property, with the addresses that changed.
using PropertyListener =
    std::function<void(std::uint32_t count, const AudioObjectPropertyAddress* addresses)>;

// Registers the listener for good; 0 when registered, nonzero when the object cannot be watched.
std::int32_t addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 PropertyListener listener);

// The recordings of the device now. Where the platform cannot say who records, one unknown entry
// stands for whatever may be recording.
std::vector<Recording> recordingsOf(AudioObjectID device);

// Calls onChange on the main queue after each change in who records, on any device, also while the
// device keeps running throughout. Registered for good.
void addRecordingsListener(std::function<void()> onChange);

}  // namespace platform

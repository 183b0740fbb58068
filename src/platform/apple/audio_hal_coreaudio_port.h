// The few calls of CoreAudio's object model that the audio backend makes, in the seam's own types:
// reads, and listeners that can be taken back. The bookkeeping over them is portable; only the
// adapter that defines these touches the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio_hal.h"

namespace platform::coreaudio {

// Each call returns the system's status: 0 for success.

bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address);

std::int32_t propertySize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          std::uint32_t& size);

// size holds the room at data, and then the bytes written. A list longer than the room may be cut
// to fit it without an error, as the system does.
std::int32_t readProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          std::uint32_t& size, void* data);

// A property whose value is a string; nothing when it cannot be read or is empty.
std::optional<std::string> readString(AudioObjectID object,
                                      const AudioObjectPropertyAddress& address);

// What removeListener takes back.
using ListenerToken = std::uintptr_t;

// The listener may be called on any thread, also once more after removeListener has returned; the
// registration holds a copy of it until then.
std::int32_t addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                         PropertyListener listener, ListenerToken& token);

void removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                    ListenerToken token);

}  // namespace platform::coreaudio

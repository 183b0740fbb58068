// Audio objects and their properties, shaped after the calls the microphone logic makes.
#pragma once

#include <cstdint>

namespace platform {

// 0 names no object.
using AudioObjectID = std::uint32_t;

}  // namespace platform

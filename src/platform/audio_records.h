// Who records from an audio device, as the audio seam hands it out: plain values, which the layer
// of decisions may take without reaching the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A process that records from a device, named only as far as the platform vouches for it: its pid
// in this system's pid namespace, and the application id the platform knows it by (a bundle
// identifier, or the id of the sandbox it runs in). With neither, the platform cannot tell who
// records.
struct Recording {
    std::optional<std::int32_t> pid;
    std::optional<std::string> appId;

    bool operator==(const Recording&) const = default;
};

inline bool isUnknown(const Recording& recording) {
    return !recording.pid && !recording.appId;
}

}  // namespace platform

// Who records from an audio device, as the audio seam hands it out: plain values, which the layer
// of decisions may take without reaching the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A stream's title is cut to this many bytes of UTF-8, as a session file's title is.
constexpr std::size_t recordingTitleLimit = 1 << 10;

// A process that records from a device, named only as far as the platform vouches for it: its pid
// in this system's pid namespace, and the application id the platform knows it by (a bundle
// identifier, or the id of the sandbox it runs in). With neither, the platform cannot tell who
// records. The title is the name the client gave its stream, which a browser may take from the
// page that records; it names no one, so it is kept only for a recording whose client is named.
struct Recording {
    std::optional<std::int32_t> pid;
    std::optional<std::string> appId;
    std::optional<std::string> title{};

    bool operator==(const Recording&) const = default;
};

inline bool isUnknown(const Recording& recording) {
    return !recording.pid && !recording.appId;
}

}  // namespace platform

// Who a PulseAudio recording stream is for, from its properties and /proc: the part of the audio
// backend that needs no server, reachable for tests.
#pragma once

#include <pulse/proplist.h>

#include <optional>
#include <string>

#include "platform/audio_hal.h"

namespace platform {

// The machine's id as the client library reads it, to tell a client on another machine, whose pid
// means nothing here; absent where the machine has none.
const std::optional<std::string>& ourMachineId();

// Who a stream with these properties records for; hasClient is false for a stream of the
// server's own. The machine is ours unless a test names another.
Recording attributeRecording(const pa_proplist* properties, bool hasClient,
                             const std::optional<std::string>& machine = ourMachineId());

}  // namespace platform

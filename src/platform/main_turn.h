// Which turn of the main queue is running. On macOS what a process sees of the running
// applications only changes between turns of the main run loop; the Linux backends use the turn
// to give the same.
#pragma once

#include <cstdint>

namespace platform {

// The number of the main-queue item running on the calling thread, never reused; 0 on any other
// thread, and on the main thread between items.
std::uint64_t mainQueueTurn();

}  // namespace platform

// What the Linux main loop offers the other Linux backends: a descriptor waited on beside the
// queue, so that an outside event needs no thread of its own; and which turn of the queue runs.
#pragma once

#include <cstdint>

#include "platform/dispatch.h"

namespace platform {

// Runs work once on the main queue when fd is readable, has an error or was hung up. Waits once:
// whoever wants more calls it again, which lets a caller pause a descriptor that fires too often.
// The descriptor must stay open until then.
void awaitReadable(int fd, Work work);

// The number of the main-queue item running on the calling thread, never reused; 0 on any other
// thread, and on the main thread between items. On macOS what a process sees of the running
// applications only changes between turns of the main run loop; the Linux listing uses the turn
// to give the same.
std::uint64_t mainQueueTurn();

}  // namespace platform

// What the POSIX main loop offers the other POSIX backends: a descriptor waited on beside the
// queue, so that an outside event needs no thread of its own.
#pragma once

#include "platform/dispatch.h"

namespace platform {

// Runs work once on the main queue when fd is readable, has an error or was hung up. Waits once:
// whoever wants more calls it again, which lets a caller pause a descriptor that fires too often.
// The descriptor must stay open until then.
void awaitReadable(int fd, Work work);

}  // namespace platform

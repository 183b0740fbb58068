// What each platform's backend gives the reader watch: a wait for the reading end to go.
#pragma once

namespace platform {

// Blocks until the pipe or socket fd has no reader any more, and then returns true; false when it
// cannot be watched here.
bool waitForReaderEnd(int fd);

}  // namespace platform

// The reader's end of a pipe or socket, seen by poll(2).
#include <poll.h>

#include <cerrno>

#include "platform/reader_backend.h"

namespace platform {

// POLLERR on a pipe whose last reader closed, POLLHUP on a socket whose peer did; both are given
// whatever was asked for, so nothing else wakes the thread: no line written, no line read.
bool waitForReaderEnd(int fd) {
    for (;;) {
        pollfd out{fd, 0, 0};
        const int ready = poll(&out, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (out.revents & POLLNVAL)) return false;
        if (out.revents & (POLLERR | POLLHUP)) return true;
    }
}

}  // namespace platform

// The reader's end of a pipe or socket, seen by kqueue.
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>

#include "platform/reader_backend.h"

namespace platform {

// The write filter carries EV_EOF once the reading end is gone. Cleared on delivery, it wakes the
// thread again only when the reader takes something out of the pipe, not while the pipe has room.
bool waitForReaderEnd(int fd) {
    const int queue = kqueue();
    if (queue < 0) return false;
    struct kevent change;
    EV_SET(&change, fd, EVFILT_WRITE, EV_ADD | EV_CLEAR, 0, 0, nullptr);
    bool ended = false;
    if (kevent(queue, &change, 1, nullptr, 0, nullptr) == 0) {
        for (;;) {
            struct kevent event;
            const int ready = kevent(queue, nullptr, 0, &event, 1, nullptr);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (ready == 1 && (event.flags & EV_ERROR))) break;
            if (ready == 1 && (event.flags & EV_EOF)) {
                ended = true;
                break;
            }
        }
    }
    close(queue);
    return ended;
}

}  // namespace platform

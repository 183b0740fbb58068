// The reader's end of standard output, seen by kqueue from a thread of its own.
#include <signal.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/reader.h"

namespace platform {
namespace {

bool pipeOrSocket(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// The write filter carries EV_EOF once the reading end is gone. Cleared on delivery, it wakes the
// thread again only when the reader takes something out of the pipe, not while the pipe has room.
void watch(int queue) {
    struct kevent change;
    EV_SET(&change, STDOUT_FILENO, EVFILT_WRITE, EV_ADD | EV_CLEAR, 0, 0, nullptr);
    if (kevent(queue, &change, 1, nullptr, 0, nullptr) != 0) return;
    for (;;) {
        struct kevent event;
        const int ready = kevent(queue, nullptr, 0, &event, 1, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 1 && (event.flags & EV_EOF)) break;
        if (ready == 1 && (event.flags & EV_ERROR)) return;
    }
    kill(getpid(), SIGPIPE);
}

}  // namespace

void endWhenReaderGone() {
    if (!pipeOrSocket(STDOUT_FILENO)) return;
    const int queue = kqueue();
    if (queue < 0) return;
    try {
        std::thread(watch, queue).detach();
    } catch (const std::system_error&) {
        close(queue);
    }
}

}  // namespace platform

// The reader's end of standard output, seen by poll(2) from a thread of its own.
#include <poll.h>
#include <signal.h>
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

// POLLERR on a pipe whose last reader closed, POLLHUP on a socket whose peer did; both are given
// whatever was asked for, so nothing else wakes the thread: no line written, no line read.
void watch() {
    for (;;) {
        pollfd out{STDOUT_FILENO, 0, 0};
        const int ready = poll(&out, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (out.revents & (POLLERR | POLLHUP)) break;
        if (out.revents & POLLNVAL) return;
    }
    // The signal the next write would bring; the process ends the same way, by default action.
    kill(getpid(), SIGPIPE);
}

}  // namespace

void endWhenReaderGone() {
    if (!pipeOrSocket(STDOUT_FILENO)) return;
    try {
        std::thread(watch).detach();
    } catch (const std::system_error&) {
        // Without the thread the monitor still ends at its next line.
    }
}

}  // namespace platform

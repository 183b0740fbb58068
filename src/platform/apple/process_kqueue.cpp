// The end of a child process on macOS: a kqueue reports the child's end, its output and the
// wake-up at once; where none can be had, the common poll looks for the end now and then.
#include <fcntl.h>
#include <signal.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process_backend.h"

namespace platform::backend {

bool cloexecPipe(int fds[2]) {
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

void keepDescriptorsOurs(posix_spawn_file_actions_t& actions, short& flags) {
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
}

// -1 when the kqueue cannot be had, or when the child is gone already (it cannot be watched then,
// and looking finds it ended).
int watchEnd(ChildState& child) {
    const int kq = kqueue();
    if (kq < 0) return -1;
    fcntl(kq, F_SETFD, FD_CLOEXEC);
    struct kevent changes[3];
    EV_SET(&changes[0], static_cast<uintptr_t>(child.pid), EVFILT_PROC, EV_ADD, NOTE_EXIT, 0,
           nullptr);
    EV_SET(&changes[1], static_cast<uintptr_t>(child.wake[0]), EVFILT_READ, EV_ADD, 0, 0, nullptr);
    EV_SET(&changes[2], static_cast<uintptr_t>(child.pipe), EVFILT_READ, EV_ADD, 0, 0, nullptr);
    for (const struct kevent& change : changes) {
        if (kevent(kq, &change, 1, nullptr, 0, nullptr) != 0) {
            close(kq);
            return -1;
        }
    }
    child.pipeWatched = true;
    return kq;
}

Readiness waitForChange(ChildState& child, bool open, int waitMs) {
    if (child.endWatch < 0) return pollForChange(child, open, waitMs, -1);
    Readiness ready;
    // At end of file the pipe would report itself ready for ever, so it is watched no more.
    struct kevent change;
    int changes = 0;
    if (!open && child.pipeWatched) {
        EV_SET(&change, static_cast<uintptr_t>(child.pipe), EVFILT_READ, EV_DELETE, 0, 0, nullptr);
        changes = 1;
        child.pipeWatched = false;
    }
    const timespec timeout{waitMs / 1000, (waitMs % 1000) * 1000000L};
    struct kevent events[3];
    const int count =
        kevent(child.endWatch, &change, changes, events, 3, waitMs < 0 ? nullptr : &timeout);
    for (int i = 0; i < count; ++i) {
        const auto ident = static_cast<int>(events[i].ident);
        if (events[i].filter == EVFILT_PROC) ready.ended = true;
        if (events[i].filter == EVFILT_READ && ident == child.pipe) ready.pipe = true;
        if (events[i].filter == EVFILT_READ && ident == child.wake[0]) ready.wake = true;
    }
    if (count < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ready;
}

int waitForEnd(ChildState& child, siginfo_t& info) {
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED);
}

bool signalThroughWatch(ChildState&, int) {
    return false;
}

}  // namespace platform::backend

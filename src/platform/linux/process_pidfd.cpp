// The end of a child process on Linux: a pidfd names the very process, is polled with the pipe,
// reaps it and signals it, so that a reused pid is never mistaken for it.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/process_backend.h"

namespace platform::backend {

bool cloexecPipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}

void keepDescriptorsOurs(posix_spawn_file_actions_t& actions, short&) {
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

int watchEnd(ChildState& child) {
#if defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
#else
    (void)child;
    return -1;
#endif
}

Readiness waitForChange(ChildState& child, bool open, int waitMs) {
    return pollForChange(child, open, waitMs, child.endWatch);
}

int waitForEnd(ChildState& child, siginfo_t& info) {
    return child.endWatch >= 0 ? waitid(P_PIDFD, static_cast<id_t>(child.endWatch), &info, WEXITED)
                               : waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED);
}

bool signalThroughWatch(ChildState& child, int signal) {
#if defined(SYS_pidfd_send_signal)
    if (child.endWatch < 0) return false;
    syscall(SYS_pidfd_send_signal, child.endWatch, signal, nullptr, 0);
    return true;
#else
    (void)child;
    (void)signal;
    return false;
#endif
}

}  // namespace platform::backend

// Child processes over posix_spawn, a pipe for standard output, and the child's end learnt from a
// pidfd on Linux and from a kqueue on macOS, so that no waiter has to look now and then.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <sys/event.h>
#endif

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace platform {

struct ChildState {
    pid_t pid = -1;
    int pidfd = -1;  // Linux: names this very process, even once its pid is reused
    int kq = -1;     // macOS: reports the child's end, the pipe and the wake-up
    bool pipeWatched = false;
    int pipe = -1;           // our end of the child's standard output
    int wake[2] = {-1, -1};  // terminate tells the waiter through this
    std::size_t outputLimit = 0;

    // Guards reaping against signalling, so that a reaped pid, free for reuse, is never signalled.
    std::mutex reaping;
    bool reaped = false;
    int status = -1;  // stays -1 when the child's end could not be had

    std::string collected;
    bool overflowed = false;

    ~ChildState() {
        for (const int fd : {pipe, pidfd, kq, wake[0], wake[1]}) {
            if (fd >= 0) close(fd);
        }
    }
};

namespace {

// A child that is still there this long after SIGTERM is killed, so that children which ignore
// the request cannot pile up, each holding a thread and descriptors.
constexpr auto killGrace = std::chrono::seconds(2);

bool cloexecPipe(int fds[2]) {
#if defined(__linux__)
    return pipe2(fds, O_CLOEXEC) == 0;
#else
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

int openPidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

#if defined(__APPLE__)
// A kqueue that reports the child's end, the wake-up and the pipe; -1 when it cannot be had, or
// when the child is gone already (it cannot be watched then, and looking finds it ended).
int openExitQueue(ChildState& child) {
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
#endif

// Reads what the pipe holds now; false once it is at end of file or broken.
bool drain(ChildState& child) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(child.pipe, buffer, sizeof buffer);
        if (n > 0) {
            if (!child.overflowed &&
                child.collected.size() + static_cast<std::size_t>(n) <= child.outputLimit) {
                child.collected.append(buffer, static_cast<std::size_t>(n));
            } else {
                // Keep reading, so the child can finish, but keep nothing more.
                child.overflowed = true;
                child.collected.clear();
                child.collected.shrink_to_fit();
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Whether the child has ended, without reaping it: it stays a zombie, its pid taken, until reap().
// A child that cannot be waited for at all (SIGCHLD ignored: the kernel reaped it) has ended too.
bool hasEnded(const ChildState& child) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

// Called only once the child has ended, so the wait never blocks while the lock is held.
void reap(ChildState& child) {
    std::lock_guard lock(child.reaping);
    siginfo_t info{};
    int result;
    do {
#if defined(__linux__)
        result = child.pidfd >= 0 ? waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED)
                                  : waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED);
#else
        result = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED);
#endif
    } while (result != 0 && errno == EINTR);
    child.reaped = true;
    // Only a wait that succeeded tells how the child ended; without one it counts as failed.
    if (result != 0 || info.si_pid == 0) return;
    child.status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

void sendSignal(ChildState& child, int signal) {
    std::lock_guard lock(child.reaping);
    if (child.reaped) return;
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
    if (child.pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, child.pidfd, signal, nullptr, 0);
        return;
    }
#endif
    kill(child.pid, signal);
}

}  // namespace

std::optional<ChildProcess> launch(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::size_t outputLimit) {
    auto child = std::make_shared<ChildState>();
    int fds[2];
    if (!cloexecPipe(child->wake) || !cloexecPipe(fds)) return std::nullopt;
    child->pipe = fds[0];
    child->outputLimit = outputLimit;
    fcntl(child->wake[0], F_SETFL, fcntl(child->wake[0], F_GETFL) | O_NONBLOCK);
    fcntl(child->wake[1], F_SETFL, fcntl(child->wake[1], F_GETFL) | O_NONBLOCK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Descriptors that some part of this process opened without close-on-exec stay ours too.
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
#else
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_setflags(&attributes, flags);

    const int failed =
        posix_spawn(&child->pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (failed != 0) return std::nullopt;

    fcntl(child->pipe, F_SETFL, fcntl(child->pipe, F_GETFL) | O_NONBLOCK);
    child->pidfd = openPidfd(child->pid);
#if defined(__APPLE__)
    child->kq = openExitQueue(*child);
#endif
    return child;
}

namespace {

struct Readiness {
    bool pipe = false;
    bool wake = false;
    bool ended = false;
};

// Waits up to waitMs (for ever when negative) for output, a wake-up or the child's end.
Readiness waitForChange(ChildState& child, bool open, int waitMs) {
    Readiness ready;
#if defined(__APPLE__)
    if (child.kq >= 0) {
        // At end of file the pipe would report itself ready for ever, so it is watched no more.
        struct kevent change;
        int changes = 0;
        if (!open && child.pipeWatched) {
            EV_SET(&change, static_cast<uintptr_t>(child.pipe), EVFILT_READ, EV_DELETE, 0, 0,
                   nullptr);
            changes = 1;
            child.pipeWatched = false;
        }
        const timespec timeout{waitMs / 1000, (waitMs % 1000) * 1000000L};
        struct kevent events[3];
        const int count =
            kevent(child.kq, &change, changes, events, 3, waitMs < 0 ? nullptr : &timeout);
        for (int i = 0; i < count; ++i) {
            const auto ident = static_cast<int>(events[i].ident);
            if (events[i].filter == EVFILT_PROC) ready.ended = true;
            if (events[i].filter == EVFILT_READ && ident == child.pipe) ready.pipe = true;
            if (events[i].filter == EVFILT_READ && ident == child.wake[0]) ready.wake = true;
        }
        if (count < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ready;
    }
#endif
    pollfd watched[3];
    nfds_t count = 0;
    watched[count++] = {child.wake[0], POLLIN, 0};
    const nfds_t pidfdAt = count;
    if (child.pidfd >= 0) watched[count++] = {child.pidfd, POLLIN, 0};
    const nfds_t pipeAt = count;
    // At end of file the pipe would report itself ready for ever; from then on only the end of
    // the child is waited for, which may come much later.
    if (open) watched[count++] = {child.pipe, POLLIN, 0};
    // Without a pidfd the end of the child is only seen by looking, so look now and then.
    if (child.pidfd < 0) waitMs = waitMs < 0 ? 50 : std::min(waitMs, 50);
    if (poll(watched, count, waitMs) < 0) {
        // Nothing to be learnt this turn (no memory for the poll); try again shortly.
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ready;
    }
    ready.wake = watched[0].revents != 0;
    ready.pipe = open && watched[pipeAt].revents != 0;
    ready.ended = child.pidfd >= 0 ? (watched[pidfdAt].revents & POLLIN) != 0 : hasEnded(child);
    return ready;
}

}  // namespace

void waitUntilExit(const ChildProcess& child) {
    using Clock = std::chrono::steady_clock;
    bool open = true;
    std::optional<Clock::time_point> killAt;  // set once terminate has asked, until the kill
    for (;;) {
        int waitMs = -1;
        if (killAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*killAt - Clock::now());
            waitMs = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        const Readiness ready = waitForChange(*child, open, waitMs);

        if (open && ready.pipe) open = drain(*child);
        if (ready.wake) {
            char bytes[16];
            while (read(child->wake[0], bytes, sizeof bytes) > 0) {
            }
            if (!killAt) killAt = Clock::now() + killGrace;
        }
        if (killAt && Clock::now() >= *killAt) {
            sendSignal(*child, SIGKILL);
            killAt.reset();
        }
        // A child may leave something running that still holds the pipe: its end is the end.
        if (ready.ended) break;
    }
    if (open) drain(*child);
    reap(*child);
}

void terminate(const ChildProcess& child) {
    sendSignal(*child, SIGTERM);
    // The waiter counts the grace period from here; a full pipe means it has been told already.
    const char byte = 0;
    (void)!write(child->wake[1], &byte, 1);
}

int terminationStatus(const ChildProcess& child) {
    return child->status;
}

std::optional<std::string> output(const ChildProcess& child) {
    if (child->overflowed) return std::nullopt;
    return child->collected;
}

}  // namespace platform

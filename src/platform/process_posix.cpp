// Child processes over posix_spawn, a pipe for standard output and, on Linux, a pidfd.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <mutex>

#include "platform/process.h"

extern char** environ;

namespace platform {

struct ChildState {
    pid_t pid = -1;
    int pidfd = -1;  // Linux: names this very process, even once its pid is reused
    int pipe = -1;   // our end of the child's standard output
    std::size_t outputLimit = 0;

    // Guards reaping against terminate, so that a reaped pid, free for reuse, is never signalled.
    std::mutex reaping;
    bool reaped = false;
    int status = -1;

    std::string collected;
    bool overflowed = false;

    ~ChildState() {
        if (pipe >= 0) close(pipe);
        if (pidfd >= 0) close(pidfd);
    }
};

namespace {

int openPidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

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
bool hasEnded(const ChildState& child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

void reap(ChildState& child) {
    std::lock_guard lock(child.reaping);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status)
                                     : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

std::optional<ChildProcess> launch(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::size_t outputLimit) {
    int fds[2];
#if defined(__linux__)
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
#else
    if (pipe(fds) != 0) return std::nullopt;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    auto child = std::make_shared<ChildState>();
    child->pipe = fds[0];
    child->outputLimit = outputLimit;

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
    return child;
}

void waitUntilExit(const ChildProcess& child) {
    bool open = true;
    while (open) {
        pollfd watched[2] = {{child->pipe, POLLIN, 0}, {child->pidfd, POLLIN, 0}};
        // Without a pidfd the end of the child is only seen by looking, so look now and then.
        const int waitMs = child->pidfd >= 0 ? -1 : 50;
        if (poll(watched, child->pidfd >= 0 ? 2 : 1, waitMs) < 0 && errno != EINTR) break;
        open = drain(*child);
        const bool ended =
            child->pidfd >= 0 ? (watched[1].revents & POLLIN) != 0 : hasEnded(*child);
        // A child may leave something running that still holds the pipe: its end is the end.
        if (ended) break;
    }
    drain(*child);
    reap(*child);
}

void terminate(const ChildProcess& child) {
    std::lock_guard lock(child->reaping);
    if (child->reaped) return;
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
    if (child->pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, child->pidfd, SIGTERM, nullptr, 0);
        return;
    }
#endif
    kill(child->pid, SIGTERM);
}

int terminationStatus(const ChildProcess& child) {
    return child->status;
}

std::optional<std::string> output(const ChildProcess& child) {
    if (child->overflowed) return std::nullopt;
    return child->collected;
}

}  // namespace platform

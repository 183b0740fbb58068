// Child processes over posix_spawn and a pipe for standard output, the same on Linux and macOS;
// each platform's backend watches the child's end (a pidfd, a kqueue), so that no waiter has to
// look now and then.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "platform/process_backend.h"

extern char** environ;

namespace platform {

ChildState::~ChildState() {
    for (const int fd : {pipe, endWatch, wake[0], wake[1]}) {
        if (fd >= 0) close(fd);
    }
}

namespace {

// A child that is still there this long after SIGTERM is killed, so that children which ignore
// the request cannot pile up, each holding a thread and descriptors.
constexpr auto killGrace = std::chrono::seconds(2);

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
        result = backend::waitForEnd(child, info);
    } while (result != 0 && errno == EINTR);
    child.reaped = true;
    // Only a wait that succeeded tells how the child ended; without one it counts as failed.
    if (result != 0 || info.si_pid == 0) return;
    child.status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

void sendSignal(ChildState& child, int signal) {
    std::lock_guard lock(child.reaping);
    if (child.reaped || backend::signalThroughWatch(child, signal)) return;
    kill(child.pid, signal);
}

}  // namespace

std::optional<ChildProcess> launch(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::size_t outputLimit) {
    auto child = std::make_shared<ChildState>();
    int fds[2];
    if (!backend::cloexecPipe(child->wake) || !backend::cloexecPipe(fds)) return std::nullopt;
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
    backend::keepDescriptorsOurs(actions, flags);
    posix_spawnattr_setflags(&attributes, flags);

    const int failed =
        posix_spawn(&child->pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (failed != 0) return std::nullopt;

    fcntl(child->pipe, F_SETFL, fcntl(child->pipe, F_GETFL) | O_NONBLOCK);
    child->endWatch = backend::watchEnd(*child);
    return child;
}

Readiness pollForChange(ChildState& child, bool open, int waitMs, int endReadable) {
    Readiness ready;
    pollfd watched[3];
    nfds_t count = 0;
    watched[count++] = {child.wake[0], POLLIN, 0};
    const nfds_t endAt = count;
    if (endReadable >= 0) watched[count++] = {endReadable, POLLIN, 0};
    const nfds_t pipeAt = count;
    // At end of file the pipe would report itself ready for ever; from then on only the end of
    // the child is waited for, which may come much later.
    if (open) watched[count++] = {child.pipe, POLLIN, 0};
    // Without a watch the end of the child is only seen by looking, so look now and then.
    if (endReadable < 0) waitMs = waitMs < 0 ? 50 : std::min(waitMs, 50);
    if (poll(watched, count, waitMs) < 0) {
        // Nothing to be learnt this turn (no memory for the poll); try again shortly.
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ready;
    }
    ready.wake = watched[0].revents != 0;
    ready.pipe = open && watched[pipeAt].revents != 0;
    ready.ended = endReadable >= 0 ? (watched[endAt].revents & POLLIN) != 0 : hasEnded(child);
    return ready;
}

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
        const Readiness ready = backend::waitForChange(*child, open, waitMs);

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

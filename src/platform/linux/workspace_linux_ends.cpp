// The ends the listing watches: a pidfd for the first process of each application that matters,
// in one epoll set, and the ends other parts ask to hear of, within the same cap.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/dispatch_poll.h"
#include "platform/linux/procfs.h"
#include "platform/linux/workspace_linux.h"
#include "platform/linux/workspace_linux_state.h"

namespace platform {
namespace lister {

namespace {

// One watched process ended: an asked-for watch loses its mark, and an end that matters asks for a
// walk of every process. Either watch is spent.
void collectEnd(const epoll_event& event) {
    if ((event.data.u64 & askedEvent) != 0) {
        const auto pid = static_cast<unsigned long>(event.data.u64 & ~askedEvent);
        if (const auto at = state.ends.asked.find(pid); at != state.ends.asked.end()) {
            close(at->second.pidfd);
            state.ends.asked.erase(at);
        }
        return;
    }
    const auto pid = static_cast<unsigned long>(event.data.u64);
    if (const auto at = state.ends.pidfds.find(pid); at != state.ends.pidfds.end()) {
        close(at->second);
        state.ends.pidfds.erase(at);
    }
    state.ends.ended = true;
    state.ends.rewatch = true;
}

}  // namespace

void trimAsked(std::size_t room) {
    const auto now = std::chrono::steady_clock::now();
    for (auto at = state.ends.asked.begin(); at != state.ends.asked.end();) {
        if (state.ends.asked.size() <= room && now - at->second.askedAt <= askedWatchKept) {
            ++at;
            continue;
        }
        close(at->second.pidfd);
        at = state.ends.asked.erase(at);
    }
}

void unwatchAll() {
    for (const auto& [pid, fd] : state.ends.pidfds) close(fd);
    state.ends.pidfds.clear();
    state.ends.watched = false;
}

void collectEnds() {
    state.ends.collectedTurn = mainQueueTurn();
    if (state.ends.pidfds.empty() && state.ends.asked.empty()) return;
    epoll_event events[8];
    for (int n = 8; n == 8;) {
        n = epoll_wait(state.ends.epoll, events, 8, 0);
        for (int i = 0; i < n; ++i) collectEnd(events[i]);
    }
}

void watchEnds() {
    state.ends.rewatch = false;
    if (!state.endMatters || !state.progress.ownProc.value_or(false)) return unwatchAll();
    std::vector<unsigned long> wanted;
    std::vector<const RunningApplication*> seen;
    for (const std::size_t at : state.current->notable) {
        const RunningApplication& app = state.current->apps[at];
        if (std::any_of(seen.begin(), seen.end(), [&](const auto* other) {
                return other->localizedName == app.localizedName &&
                       other->bundleIdentifier == app.bundleIdentifier;
            }))
            continue;
        if (wanted.size() == maxWatches) return unwatchAll();
        seen.push_back(&app);
        wanted.push_back(static_cast<unsigned long>(*app.pid));
    }
    trimAsked(maxWatches - wanted.size());
    for (auto at = state.ends.pidfds.begin(); at != state.ends.pidfds.end();) {
        if (std::find(wanted.begin(), wanted.end(), at->first) != wanted.end()) {
            ++at;
            continue;
        }
        close(at->second);
        at = state.ends.pidfds.erase(at);
    }
    // With nothing to watch, whether an end could be watched at all decides: without pidfds no
    // listing can trust that it would hear of one. A kernel that gave one once always will.
    if (wanted.empty() && !state.ends.canWatch) {
        const int own = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
        if (own < 0) return unwatchAll();
        close(own);
        state.ends.canWatch = true;
    }
    if (state.ends.epoll < 0) state.ends.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (state.ends.epoll < 0) return unwatchAll();
    for (const unsigned long pid : wanted) {
        if (state.ends.pidfds.contains(pid)) continue;
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd < 0 && errno == ESRCH) {
            state.ends.ended = true;
            continue;
        }
        if (fd < 0) return unwatchAll();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = pid;
        if (epoll_ctl(state.ends.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            return unwatchAll();
        }
        state.ends.pidfds.emplace(pid, fd);
    }
    state.ends.watched = true;
}

}  // namespace lister

using namespace lister;

std::optional<std::uint64_t> watchEnd(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::lock_guard lock(state.mutex);
    // A pid from a /proc of another namespace names no process a pidfd of ours could.
    if (!state.progress.ownProc) state.progress.ownProc = procfs::showsOurPidNamespace();
    if (!*state.progress.ownProc) return std::nullopt;
    // Ends that came since this turn's listing are heard before a mark is vouched for; outside the
    // main queue's turns, at every call.
    const std::uint64_t turn = mainQueueTurn();
    if (turn == 0 || state.ends.collectedTurn != turn) collectEnds();
    const auto now = std::chrono::steady_clock::now();
    const auto number = static_cast<unsigned long>(pid);
    if (const auto at = state.ends.asked.find(number); at != state.ends.asked.end()) {
        at->second.askedAt = now;
        return at->second.mark;
    }
    if (state.ends.pidfds.size() + state.ends.asked.size() >= maxWatches) return std::nullopt;
    if (state.ends.epoll < 0) state.ends.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (state.ends.epoll < 0) return std::nullopt;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return std::nullopt;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = number | askedEvent;
    if (epoll_ctl(state.ends.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        close(fd);
        return std::nullopt;
    }
    const std::uint64_t mark = ++state.ends.marks;
    state.ends.asked.emplace(number, AskedWatch{fd, mark, now});
    return mark;
}

}  // namespace platform

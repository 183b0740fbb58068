// The listing's reads of /proc: a walk of every process, and the pids given since the last
// listing, each asked about alone or read from the directory from the first of them.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/linux/workspace_linux_state.h"

namespace platform::lister {
namespace {

// A process's entry in /proc, named by its pid alone.
bool isPidName(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether no process has the pid now: one call tells, for far less than opening its files. A
// signal of none to the pid as its own group's thread finds only a process; one we may not signal
// is there all the same. Unlike a pidfd, it makes the kernel set up nothing for the pid that it
// must take down again.
bool noProcess(unsigned long number) {
    const auto task = static_cast<pid_t>(number);
    return syscall(SYS_tgkill, task, task, 0) != 0 && errno == ESRCH;
}

// Gives each process from pid first to last to visit, in order, read from /proc on from the
// offset that resumes at first. Returns the pid from which on the directory told nothing that is
// trusted: last + 1 where it covered the range, less where it gave an error or anything but pids
// in order from first.
template <typename Visit>
unsigned long listProcessesFrom(int proc, unsigned long first, unsigned long last, long long resume,
                                Visit visit) {
    if (lseek(proc, static_cast<off_t>(static_cast<long long>(first) + resume), SEEK_SET) < 0)
        return first;
    alignas(dirent64) char buffer[8192];
    unsigned long next = first;
    // Small reads at first: the kernel sets up an entry for each process it lists, and those past
    // the last pid are of no use.
    std::size_t ask = 256;
    for (;;) {
        const ssize_t got = getdents64(proc, buffer, ask);
        if (got < 0) return next;
        if (got == 0) return last + 1;
        for (ssize_t at = 0; at < got;) {
            const auto* item = reinterpret_cast<const dirent64*>(buffer + at);
            at += item->d_reclen;
            if (!isPidName(item->d_name)) return next;
            const unsigned long number = std::strtoul(item->d_name, nullptr, 10);
            if (number < next) return next;
            if (number > last) return last + 1;
            visit(number);
            next = number + 1;
        }
        ask = std::min(ask * 2, sizeof buffer);
    }
}

// Gives each process among the pids after from up to to, those given since the last listing and
// before it, to visit, in order. Most new pids are threads, long ended or not. A call for each
// tells which are not; past a few dozen, reading /proc on from the first of them costs less, and
// lists the processes alone.
template <typename Visit>
void processesAmong(int proc, long from, long to, Visit visit) {
    auto next = static_cast<unsigned long>(from + 1);
    const auto last = static_cast<unsigned long>(to);
    if (to - from > askedOneByOne && state.progress.resumeOffset)
        next = listProcessesFrom(proc, next, last, *state.progress.resumeOffset, visit);
    for (; next <= last; ++next) {
        if (!noProcess(next)) visit(next);
    }
}

// Drops the entries under the pids after one and before another: no process holds those now.
bool dropBetween(unsigned long after, unsigned long before) {
    bool changed = false;
    for (auto at = state.entries.upper_bound(after);
         at != state.entries.end() && at->first < before;) {
        const auto next = std::next(at);
        changed |= drop(at);
        at = next;
    }
    return changed;
}

}  // namespace

bool walkAll(DIR* dir, uid_t user) {
    const int proc = dirfd(dir);
    std::vector<std::pair<unsigned long, ino_t>> listed;
    // Each entry gives the offset that resumes at the one after it: before a process's, the same
    // distance from its pid all along, where the directory numbers its entries by pid.
    std::optional<long long> resume;
    std::optional<long long> resumeAfterLast;
    bool byPid = true;
    while (const dirent* item = readdir(dir)) {
        if (isPidName(item->d_name)) {
            const unsigned long number = std::strtoul(item->d_name, nullptr, 10);
            if (resumeAfterLast) {
                const long long distance = *resumeAfterLast - static_cast<long long>(number);
                byPid = byPid && (!resume || *resume == distance);
                resume = distance;
            }
            listed.emplace_back(number, item->d_ino);
        }
        resumeAfterLast = static_cast<long long>(item->d_off);
    }
    state.progress.resumeOffset = byPid ? resume : std::nullopt;
    const unsigned long walk = ++state.progress.walks;
    std::vector<PendingRead> pending;
    for (const auto& [number, inode] : listed) {
        PendingRead one;
        if (needsRead(number, inode, false, one)) pending.push_back(std::move(one));
    }
    readAll(pending, proc, user);
    bool changed = false;
    for (PendingRead& one : pending) changed |= applyRead(one);
    for (auto at = state.entries.begin(); at != state.entries.end();) {
        const auto next = std::next(at);
        if (at->second.walk != walk) {
            changed |= drop(at);
            ++state.progress.dropped;
        }
        at = next;
    }
    return changed;
}

bool readNewPids(int proc, long again, long from, long to, uid_t user) {
    bool changed = false;
    std::vector<PendingRead> pending;
    // Between two processes, an entry under a given pid is of one that ended.
    auto listed = static_cast<unsigned long>(again);
    processesAmong(proc, again, to, [&](unsigned long number) {
        changed |= dropBetween(listed, number);
        listed = number;
        // A pid the last listing looked at holds the process it found then, or one that showed
        // since; only the allocator going round, which asks for a walk, gives it anew.
        PendingRead one;
        if (needsRead(number, std::nullopt, number > static_cast<unsigned long>(from), one))
            pending.push_back(std::move(one));
    });
    changed |= dropBetween(listed, static_cast<unsigned long>(to) + 1);
    const auto given = [&](unsigned long number) {
        return number > static_cast<unsigned long>(again) &&
               number <= static_cast<unsigned long>(to);
    };
    // An entry read again to see it settle is most often a short process's that has ended since.
    std::vector<unsigned long> ended;
    for (const unsigned long number : state.progress.unsettled) {
        if (given(number)) continue;
        if (noProcess(number)) {
            ended.push_back(number);
            continue;
        }
        PendingRead one;
        if (needsRead(number, std::nullopt, false, one)) pending.push_back(std::move(one));
    }
    for (const unsigned long number : ended) {
        if (const auto at = state.entries.find(number); at != state.entries.end())
            changed |= drop(at);
    }
    // Names that waited are learnt at the first listing where they may not; a look through every
    // entry then costs less than keeping the waiting ones apart all along.
    if (!state.namesMayWait && state.progress.namesWait) {
        for (const auto& [number, entry] : state.entries) {
            if (!entry.waiting || given(number) || state.progress.unsettled.contains(number))
                continue;
            PendingRead one;
            if (needsRead(number, std::nullopt, false, one)) pending.push_back(std::move(one));
        }
    }
    readAll(pending, proc, user);
    for (PendingRead& one : pending) {
        state.progress.started += one.fresh && one.read;
        changed |= applyRead(one);
    }
    return changed;
}

}  // namespace platform::lister

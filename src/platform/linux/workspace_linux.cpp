// The running applications from /proc: the current user's processes, named by their desktop entry,
// looked at again only as far as what changed since the last listing asks.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/linux/browser_table.h"
#include "platform/linux/dispatch_poll.h"
#include "platform/linux/procfs.h"
#include "platform/linux/workspace_linux.h"
#include "platform/linux/workspace_linux_identity.h"
#include "platform/linux/workspace_linux_readers.h"
#include "platform/text.h"
#include "platform/workspace.h"

namespace platform {
namespace {

// What a listing knows of one process. A new process under a reused pid gets a new /proc inode
// and a new start time, and the command name changes when a process execs, which a listing may
// catch between its fork and its exec. So an entry is read again until it has looked the same for
// settleTime; from then on an unchanged inode number, which the directory listing itself gives,
// vouches for it.
struct ProcessEntry {
    ino_t inode = 0;  // 0 until a walk of the directory has given it
    unsigned long long startTime = 0;
    std::string comm;
    bool mine = false;
    bool listed = false;
    bool settled = false;
    std::chrono::steady_clock::time_point stableSince;
    bool trusted = false;
    bool shown = false;       // the listing shows it: one of the user's, and a process one may list
    bool commIsText = false;  // the command name is its own name as text, as almost all are
    bool matters = false;  // its end may change an answer
    bool waiting = false;  // named by its command while names may wait, its other sources unread
    // Its name and id where who it is named more than its command name; most processes are named
    // by that alone, and keep no copy of it, so that a listed process costs a few hundred bytes.
    std::unique_ptr<RunningApplication> named;
    std::int32_t parent = 0;
    unsigned long walk = 0;
};

using Entries = std::map<unsigned long, ProcessEntry>;

constexpr auto settleTime = std::chrono::seconds(1);

// Past this many pids given since the last listing, /proc is read for the processes among them:
// cold, a read of the directory that lists a process costs about as much as fifty calls about one
// pid each, and one that lists none a tenth of that.
constexpr long askedOneByOne = 48;

// What the listings have learnt of the pid allocator and of their walks of /proc.
struct WalkProgress {
    std::optional<long> listedPid;
    // A fork takes its pid a moment before its process shows in /proc, so a look at a pid given
    // just before the last pid was read may find nothing there yet. The next listing looks again
    // at the pids after this one up to listedPid, those the last listing was given.
    std::optional<long> lookedAgainFrom;
    std::chrono::steady_clock::time_point walkedAt;
    unsigned long walks = 0;
    std::set<unsigned long> unsettled;  // entries read again at every listing
    std::size_t started = 0;            // processes first seen since the last walk of all
    std::optional<bool> ownProc;        // whether /proc shows our own pid namespace
    std::chrono::steady_clock::time_point listedAt;
    long pidMax = 0;  // as the last walk of all read it; 0 where it could not be read
    std::optional<unsigned long long> tasksStarted;  // the kernel's count at the last listing
    long tasksHeld = 0;                              // the tasks that held a pid then
    std::size_t dropped = 0;                         // entries the last walk of all dropped
    bool namesWait = false;  // an entry was named while names may wait, and not since
    // Where /proc numbers its entries by pid, a read from this offset plus a pid lists the
    // processes from that pid on. Learnt by the last walk of all, from the offsets the directory
    // gave it; absent where they were not by pid.
    std::optional<long long> resumeOffset;
};

// A walk that dropped this many entries gives the memory they held back to the system: the heap
// would otherwise keep the high-water mark of the most processes ever listed.
constexpr std::size_t trimAfterDropped = 256;

// A process whose end another part asked to hear of, and the mark that stands for its watch.
struct AskedWatch {
    int pidfd = -1;
    std::uint64_t mark = 0;
    std::chrono::steady_clock::time_point askedAt;
};

// Asked-for watches are let go when not asked for again within this long.
constexpr auto askedWatchKept = std::chrono::seconds(10);
// Marks the events of asked-for watches apart from the listing's own.
constexpr std::uint64_t askedEvent = 1ULL << 63;

// The ends that the listings watch: a pidfd for each process whose end matters, in one epoll set,
// and the asked-for ones beside them, within the same cap.
struct EndWatches {
    int epoll = -1;
    std::map<unsigned long, int> pidfds;  // by pid
    bool watched = false;                 // every end that matters is watched
    bool ended = false;                   // one ended, or could not be watched, since the last walk
    bool rewatch = false;                 // a watch was spent, and is made again
    std::map<unsigned long, AskedWatch> asked;  // by pid
    std::uint64_t marks = 0;
    std::uint64_t collectedTurn = 0;  // the main-queue turn whose ends were collected last
    bool canWatch = false;            // a pidfd was given once
};

// What the listings keep between calls. A process may be looked up on any thread while the main
// thread lists, so mutex guards all of it; a listing's helper threads, which it waits for, each
// touch only the entries given to them.
struct ListingState {
    std::mutex mutex;
    Entries entries;
    std::function<bool(const RunningApplication&)> endMatters;
    WalkProgress progress;
    EndWatches ends;
    std::uint64_t versions = 0;
    std::shared_ptr<const Listing> current;
    // The listing of the main-queue turn that listed last. Every read of one turn sees the same
    // processes, as on macOS, and /proc is looked at once per turn, not once per reader.
    std::uint64_t listedTurn = 0;
    bool namesMayWait = false;
};
ListingState state;

// Reads the entry's stat file and, when it names a new process or one not yet settled, who it is.
// False when the process vanished, cannot be read, or is a thread.
bool readEntry(ProcessEntry& entry, bool fresh, int proc, unsigned long number, uid_t user) {
    const std::string pid = std::to_string(number);
    procfs::StatFile file;
    if (!procfs::readStat(proc, pid, file) || file.status.thread) return false;
    const procfs::Stat& status = file.status;
    const bool mine = file.owner == user;
    const auto now = std::chrono::steady_clock::now();
    entry.parent = status.parent;
    // A kernel thread names itself after the work it does, and is no application whatever it is
    // called.
    const bool same = !fresh && entry.startTime == status.startTime &&
                      (entry.comm == status.comm || status.kernel) && entry.mine == mine &&
                      entry.listed == status.listed;
    if (!same) {
        entry.startTime = status.startTime;
        entry.comm = std::string(status.comm);
        entry.commIsText = decodeUtf8(entry.comm) == entry.comm;
        entry.mine = mine;
        entry.listed = status.listed;
        entry.stableSince = now;
        entry.settled = false;
        entry.shown = false;
        entry.named.reset();
        entry.waiting = false;
    }
    if (!mine || !status.listed) {
        entry.settled = true;
    } else if (!entry.settled || (entry.waiting && !state.namesMayWait)) {
        auto identity =
            identify(proc, pid, state.namesMayWait ? Sources::sandboxOnly : Sources::all);
        if (!identity) return false;
        entry.waiting = identity->partial;
        // An environment still empty a while after the process looked the same for good is its
        // environment, not one on its way in.
        entry.settled = identity->settled || now - entry.stableSince >= settleTime;
        entry.shown = true;
        entry.named.reset();
        if (identity->desktopName || identity->bundleIdentifier) {
            entry.named = std::make_unique<RunningApplication>(RunningApplication{
                identity->desktopName ? identity->desktopName : decodeUtf8(entry.comm),
                std::move(identity->bundleIdentifier)});
        }
    }
    entry.trusted = same && entry.settled && now - entry.stableSince >= settleTime;
    return true;
}

std::optional<RunningApplication> appOf(const ProcessEntry& entry) {
    if (!entry.shown) return std::nullopt;
    if (entry.named) return *entry.named;
    return RunningApplication{entry.commIsText ? std::optional(entry.comm) : decodeUtf8(entry.comm),
                              std::nullopt};
}

RunningApplication applicationOf(const ProcessEntry& entry) {
    return appOf(entry).value_or(RunningApplication{});
}

bool mattersOf(const RunningApplication& app) {
    if (state.endMatters && state.endMatters(app)) return true;
    return app.bundleIdentifier && isBrowserFlatpak(*app.bundleIdentifier);
}

// Forgets an entry; true when the listing showed it.
bool drop(Entries::iterator at) {
    const bool shown = at->second.shown;
    state.progress.unsettled.erase(at->first);
    state.entries.erase(at);
    return shown;
}

// One pid to be read: its entry, whether the entry starts afresh, and what reading it found:
// whether a process, and whether what the listing shows of it changed.
struct PendingRead {
    Entries::iterator at;
    std::optional<ino_t> inode;
    bool fresh = false;
    bool read = false;
    bool changed = false;
};

// Whether the pid must be read. A walk of the directory gives the entry's inode; a pid given since
// the last listing is read in any case, as it may be a new process under the pid of one that
// ended unwatched.
bool needsRead(unsigned long number, std::optional<ino_t> inode, bool always,
               PendingRead& pending) {
    auto [at, fresh] = state.entries.try_emplace(number);
    ProcessEntry& entry = at->second;
    entry.walk = state.progress.walks;
    const bool replaced = inode && entry.inode != 0 && entry.inode != *inode;
    const bool named = !entry.waiting || state.namesMayWait;
    if (!fresh && !always && !replaced && entry.trusted && named &&
        (!inode || entry.inode == *inode))
        return false;
    pending.at = at;
    pending.inode = inode;
    pending.fresh = fresh || replaced;
    return true;
}

// Reads every pending entry, some on helper threads: each read touches its own entry alone.
void readAll(std::vector<PendingRead>& pending, int proc, uid_t user) {
    readShared(pending.size(), [&](std::size_t at) {
        PendingRead& one = pending[at];
        ProcessEntry& entry = one.at->second;
        const std::optional<RunningApplication> before = appOf(entry);
        one.read = readEntry(entry, one.fresh, proc, one.at->first, user);
        one.changed = appOf(entry) != before;
    });
}

// Takes in what reading the pid found; true when what the listing shows changed.
bool applyRead(PendingRead& pending) {
    if (!pending.read) return drop(pending.at);
    ProcessEntry& entry = pending.at->second;
    if (pending.inode) entry.inode = *pending.inode;
    if (entry.trusted) {
        state.progress.unsettled.erase(pending.at->first);
    } else {
        state.progress.unsettled.insert(pending.at->first);
    }
    state.progress.namesWait |= entry.waiting;
    if (!pending.changed) return false;
    const std::optional<RunningApplication> app = appOf(entry);
    entry.matters = app && mattersOf(*app);
    return true;
}

// A process's entry in /proc, named by its pid alone.
bool isPidName(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every process in /proc, as a listing that knows nothing would see it.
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

// The pids given since the last listing (after from), those the last listing was given (after
// again) looked at once more, and the entries not yet settled.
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

// Lets go of the asked-for watches that were not asked for lately, or all of them when the ends
// that matter need their room.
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

// Whether a watched process ended since the last look. Every end, not just the first few: each
// asked-for watch that fired must lose its mark.
void collectEnds() {
    state.ends.collectedTurn = mainQueueTurn();
    if (state.ends.pidfds.empty() && state.ends.asked.empty()) return;
    epoll_event events[8];
    for (int n = 8; n == 8;) {
        n = epoll_wait(state.ends.epoll, events, 8, 0);
        for (int i = 0; i < n; ++i) collectEnd(events[i]);
    }
}

// The ends that change an answer are those of the first process of each application that matters:
// a meeting application's later processes, while its first runs, decide nothing it does not.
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

void publish() {
    std::size_t count = 0;
    for (const auto& [number, entry] : state.entries) count += entry.shown;
    auto next = std::make_shared<Listing>();
    next->version = ++state.versions;
    next->apps.reserve(count);
    for (const auto& [number, entry] : state.entries) {
        if (!entry.shown) continue;
        if (entry.matters || !state.endMatters) next->notable.push_back(next->apps.size());
        next->apps.push_back(*appOf(entry));
        next->apps.back().pid = static_cast<std::int32_t>(number);
        auto among = [&](const auto& names) {
            return std::find(names.begin(), names.end(), entry.comm) != names.end();
        };
        if ((among(chromiumCommands) || among(firefoxCommands)) &&
            std::find(next->commands.begin(), next->commands.end(), entry.comm) ==
                next->commands.end())
            next->commands.push_back(entry.comm);
    }
    state.current = std::move(next);
}

std::shared_ptr<const Listing> lookAgain() {
    const std::uint64_t turn = mainQueueTurn();
    std::lock_guard lock(state.mutex);
    if (turn != 0 && state.listedTurn == turn && state.current) return state.current;
    if (!state.progress.ownProc) state.progress.ownProc = procfs::showsOurPidNamespace();
    // The last pid is taken before anything is read, so a process that starts meanwhile is looked
    // at again next time.
    const std::optional<procfs::Allocator> allocator = procfs::readAllocator();
    const std::optional<long> lastPid =
        allocator ? std::optional<long>(allocator->lastPid) : std::nullopt;
    WalkProgress& progress = state.progress;
    const bool counted = static_cast<double>(progress.pidMax) <
                         pidsASecondAtMost * std::chrono::duration<double>(countedWithin).count();
    const auto tasks = counted ? procfs::readTasksStarted() : std::nullopt;
    collectEnds();
    trimAsked(maxWatches - std::min(maxWatches, state.ends.pidfds.size()));
    const auto now = std::chrono::steady_clock::now();
    ListingClues clues{lastPid,
                       progress.listedPid,
                       state.ends.ended,
                       state.ends.watched,
                       now - progress.walkedAt,
                       progress.started};
    clues.sinceListing = now - progress.listedAt;
    clues.pidMax = progress.pidMax;
    if (tasks && progress.tasksStarted) clues.tasksStarted = *tasks - *progress.tasksStarted;
    clues.tasksBefore = progress.tasksHeld;
    const Walk walk = planWalk(clues);
    progress.tasksStarted = tasks;
    progress.tasksHeld = allocator ? allocator->tasks : 0;
    progress.listedAt = now;
    const std::optional<long> listedBefore = progress.listedPid;
    bool changed = false;
    if (walk == Walk::all) {
        DIR* dir = opendir("/proc");
        if (dir == nullptr)
            return state.current ? state.current : std::make_shared<const Listing>();
        state.progress.dropped = 0;
        changed = walkAll(dir, geteuid());
        closedir(dir);
        // Our namespace's own since Linux 6.14, so it may change under us; a walk is rare enough.
        progress.pidMax = procfs::readPidMax().value_or(0);
        state.progress.walkedAt = now;
        state.ends.ended = false;
        state.progress.started = 0;
    } else if (const long again = progress.lookedAgainFrom.value_or(*progress.listedPid);
               *lastPid != *progress.listedPid || again != *progress.listedPid ||
               !progress.unsettled.empty() || (!state.namesMayWait && progress.namesWait)) {
        // Kept open, as the load average is: most cycles look at /proc only here, at a few pids,
        // and an open and close of it cost as much again as the calls about them.
        static const int kept = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int proc = kept >= 0 ? kept : open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0) return state.current ? state.current : std::make_shared<const Listing>();
        changed = readNewPids(proc, again, *progress.listedPid, *lastPid, geteuid());
        if (proc != kept) close(proc);
    }
    // After a walk, the pids given since the listing before it, as far back as a listing of the
    // given pids goes; after the first walk, or one where the allocator went round, as many as
    // that below the last.
    if (walk == Walk::given) {
        progress.lookedAgainFrom = listedBefore;
    } else if (lastPid) {
        const long floor = std::max(*lastPid - givenLimit, 0L);
        progress.lookedAgainFrom =
            listedBefore && *listedBefore <= *lastPid ? std::max(*listedBefore, floor) : floor;
    }
    state.progress.listedPid = lastPid;
    // Every entry whose name waited was read in full.
    if (!state.namesMayWait) state.progress.namesWait = false;
    if (changed || !state.current) publish();
    if (walk == Walk::all && state.progress.dropped >= trimAfterDropped) malloc_trim(0);
    if (changed || state.ends.rewatch || !state.ends.watched) watchEnds();
    if (turn != 0) state.listedTurn = turn;
    return state.current;
}

}  // namespace

Walk planWalk(const ListingClues& clues) {
    if (!clues.watched || clues.ended || !clues.lastPid || !clues.listedPid) return Walk::all;
    if (clues.sinceWalk >= walkEvery || clues.startedSinceWalk >= walkAfterStarted)
        return Walk::all;
    if (*clues.lastPid < *clues.listedPid || *clues.lastPid - *clues.listedPid > givenLimit)
        return Walk::all;
    if (clues.tasksStarted) {
        if (*clues.tasksStarted +
                static_cast<unsigned long long>(std::max(clues.tasksBefore, 0L)) >=
            static_cast<unsigned long long>(std::max(clues.pidMax - reservedPids, 0L)))
            return Walk::all;
    } else if (std::chrono::duration<double>(clues.sinceListing).count() * pidsASecondAtMost >=
               static_cast<double>(clues.pidMax)) {
        return Walk::all;
    }
    return Walk::given;
}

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

std::optional<ProcessApplication> processApplication(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    // The process's parent is read afresh: it changes when the parent ends, which a listing need
    // not have seen.
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return std::nullopt;
    const std::string name = std::to_string(pid);
    procfs::StatFile file;
    std::optional<ProcessApplication> found;
    if (procfs::readStat(proc, name, file) && !file.status.thread) {
        found.emplace();
        if (file.status.parent > 0) found->parent = file.status.parent;
        std::lock_guard lock(state.mutex);
        // The listing's word, while it is about this same process; otherwise, as the listing
        // would see it, and only for the user's own processes.
        const auto known = state.entries.find(static_cast<unsigned long>(pid));
        if (known != state.entries.end() && known->second.settled && !known->second.waiting &&
            known->second.startTime == file.status.startTime &&
            known->second.comm == file.status.comm) {
            found->app = applicationOf(known->second);
        } else if (file.owner == geteuid() && file.status.listed) {
            if (auto identity = identify(proc, name)) {
                found->app = RunningApplication{identity->desktopName
                                                    ? identity->desktopName
                                                    : decodeUtf8(std::string(file.status.comm)),
                                                std::move(identity->bundleIdentifier)};
            }
        }
    }
    close(proc);
    return found;
}

// The start time in /proc counts clock ticks of the boot-time clock; the wall clock's distance from
// that clock now turns it into a wall-clock time. The ticks are rounded down, and so is the
// result.
std::optional<std::int64_t> processStartedAt(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return std::nullopt;
    procfs::StatFile file;
    const bool read = procfs::readStat(proc, std::to_string(pid), file, procfs::Owner::skip);
    close(proc);
    if (!read) return std::nullopt;
    static const long ticks = sysconf(_SC_CLK_TCK);
    timespec wall{}, boot{};
    if (ticks <= 0 || clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
        clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    constexpr std::int64_t second = 1'000'000'000;
    const std::int64_t wallNs = wall.tv_sec * second + wall.tv_nsec;
    const std::int64_t bootNs = boot.tv_sec * second + boot.tv_nsec;
    const auto startTicks = static_cast<std::int64_t>(file.status.startTime);
    return wallNs - bootNs + startTicks / ticks * second + startTicks % ticks * second / ticks;
}

std::shared_ptr<const Listing> listing() {
    return lookAgain();
}

void namesMayWait(bool mayWait) {
    std::lock_guard lock(state.mutex);
    // A turn that listed before names were needed lists again.
    if (state.namesMayWait && !mayWait && state.progress.namesWait) state.listedTurn = 0;
    state.namesMayWait = mayWait;
}

std::vector<RunningApplication> runningApplications() {
    return listing()->apps;
}

void watchEndsOf(std::function<bool(const RunningApplication&)> matters) {
    std::lock_guard lock(state.mutex);
    state.endMatters = std::move(matters);
    for (auto& [number, entry] : state.entries) {
        const std::optional<RunningApplication> app = appOf(entry);
        entry.matters = app && mattersOf(*app);
    }
    // The next listing walks all of /proc, publishes the notable applications by the new word and
    // watches their ends.
    unwatchAll();
    state.current.reset();
}

}  // namespace platform

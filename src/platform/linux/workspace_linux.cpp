// The running applications from /proc: the current user's processes, named by their desktop entry,
// looked at again only as far as what changed since the last listing asks, and published as one
// listing per main-queue turn.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/linux/browser_table.h"
#include "platform/linux/dispatch_poll.h"
#include "platform/linux/procfs.h"
#include "platform/linux/workspace_linux.h"
#include "platform/linux/workspace_linux_identity.h"
#include "platform/linux/workspace_linux_state.h"
#include "platform/text.h"
#include "platform/workspace.h"

namespace platform {

namespace lister {
ListingState state;
}  // namespace lister

using namespace lister;

namespace {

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

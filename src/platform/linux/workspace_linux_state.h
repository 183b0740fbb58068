// The Linux listing's shared state, one owner for all of it, and what its parts ask of each
// other: the entries and their reads (workspace_linux_entries.cpp), the reads of /proc
// (workspace_linux_proc.cpp), the end watches (workspace_linux_ends.cpp) and the listing that
// publishes (workspace_linux.cpp).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace platform::lister {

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
    bool matters = false;     // its end may change an answer
    bool waiting = false;     // named by its command while names may wait, its other sources unread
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
// Defined with the listing that publishes (workspace_linux.cpp).
extern ListingState state;

// The entries and their reads.

// What the listing shows of the entry: nothing, or the application it is; or that application, an
// empty one for nothing.
std::optional<RunningApplication> appOf(const ProcessEntry& entry);
RunningApplication applicationOf(const ProcessEntry& entry);

// Whether the application's end may change an answer: one the caller named, or a browser's
// flatpak.
bool mattersOf(const RunningApplication& app);

// Forgets an entry; true when the listing showed it.
bool drop(Entries::iterator at);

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
bool needsRead(unsigned long number, std::optional<ino_t> inode, bool always, PendingRead& pending);

// Reads every pending entry, some on helper threads: each read touches its own entry alone.
void readAll(std::vector<PendingRead>& pending, int proc, uid_t user);

// Takes in what reading the pid found; true when what the listing shows changed.
bool applyRead(PendingRead& pending);

// The reads of /proc.

// Every process in /proc, as a listing that knows nothing would see it.
bool walkAll(DIR* dir, uid_t user);

// The pids given since the last listing (after from), those the last listing was given (after
// again) looked at once more, and the entries not yet settled.
bool readNewPids(int proc, long again, long from, long to, uid_t user);

// The end watches.

// Lets go of the asked-for watches that were not asked for lately, or all of them when the ends
// that matter need their room.
void trimAsked(std::size_t room);

// Lets go of the watches of the ends that matter: no listing trusts that it would hear of one.
void unwatchAll();

// Whether a watched process ended since the last look. Every end, not just the first few: each
// asked-for watch that fired must lose its mark.
void collectEnds();

// The ends that change an answer are those of the first process of each application that matters:
// a meeting application's later processes, while its first runs, decide nothing it does not.
void watchEnds();

}  // namespace platform::lister

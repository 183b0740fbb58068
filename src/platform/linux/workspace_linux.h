// How the Linux listing plans its look at /proc, reachable for tests of what no test can make.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace platform {

// How a listing learns what changed since the one before. Every process and thread takes the next
// pid of one allocator, and /proc/loadavg names the last one it gave in our pid namespace; so
// unless a process that matters ended, whatever started is among the pids given since, and only
// those are looked at. The others that ended are dropped by a walk of all of /proc now and then:
// once enough processes started since the last one that those left behind could weigh, or after
// a while in any case. An allocator that went all the way round and past the last pid again
// within one listing's time would hide what started below it. Where the pid space is small enough
// for that, the kernel's counts tell whether it can have happened: every pid it went past was
// either given to a task started since, or held by one that was there before. Where it is not,
// only a long pause since the last listing can.
struct ListingClues {
    std::optional<long> lastPid;    // given by now; absent when it could not be read
    std::optional<long> listedPid;  // given by the previous listing; absent before the first
    bool ended = false;             // a watched process ended, or could not be watched
    bool watched = false;           // every end that matters is watched
    std::chrono::steady_clock::duration sinceWalk{};     // since the last walk of all of /proc
    std::size_t startedSinceWalk = 0;                    // processes first seen since
    std::chrono::steady_clock::duration sinceListing{};  // since the previous listing
    long pidMax = 1L << 22;                              // where the allocator starts again
    std::optional<unsigned long long> tasksStarted{};    // since the previous listing, when counted
    long tasksBefore = 0;  // that held a pid at the previous listing, in every namespace
};

enum class Walk { given, all };

// Past this many pids given since, or when the allocator wrapped round, a walk of all costs less.
constexpr long givenLimit = 2048;
constexpr std::size_t walkAfterStarted = 256;
constexpr auto walkEvery = std::chrono::minutes(5);
// More new pids a second than any machine gives for long: the kernel hands every one out under a
// single lock, and a storm of new threads on 15 cores gave 4,000 a second where it was tried.
constexpr double pidsASecondAtMost = 1e6;
// A pid space that so many pids a second would go round in this long has the started tasks
// counted at every listing. A cycle is 2 s; the systemd default of 2^22 pids is not counted.
constexpr auto countedWithin = std::chrono::seconds(4);
// The pids below this one are given only before the allocator first goes round.
constexpr long reservedPids = 300;
// However many processes matter, no more ends than this are watched; past it, every listing walks
// all of /proc.
constexpr std::size_t maxWatches = 64;

Walk planWalk(const ListingClues& clues);

}  // namespace platform

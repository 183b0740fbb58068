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
// a while in any case.
struct ListingClues {
    std::optional<long> lastPid;    // given by now; absent when it could not be read
    std::optional<long> listedPid;  // given by the previous listing; absent before the first
    bool ended = false;             // a watched process ended, or could not be watched
    bool watched = false;           // every end that matters is watched
    std::chrono::steady_clock::duration sinceWalk{};  // since the last walk of all of /proc
    std::size_t startedSinceWalk = 0;                 // processes first seen since
};

enum class Walk { given, all };

// Past this many pids given since, or when the allocator wrapped round, a walk of all costs less.
constexpr long givenLimit = 2048;
constexpr std::size_t walkAfterStarted = 256;
constexpr auto walkEvery = std::chrono::minutes(5);
// However many processes matter, no more ends than this are watched; past it, every listing walks
// all of /proc.
constexpr std::size_t maxWatches = 64;

Walk planWalk(const ListingClues& clues);

}  // namespace platform

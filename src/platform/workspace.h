// The running applications, as the platform lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/workspace_records.h"

namespace platform {

// The calls of one main-queue turn all see the listing of that turn; the next turn looks again.
std::shared_ptr<const Listing> listing();
std::vector<RunningApplication> runningApplications();  // listing()->apps

// The applications whose end can change an answer. Once this is given, a listing need not see
// every process that ended at once: one whose end changes nothing may stay listed until a later
// listing drops it. Without it, every listing is exact.
void watchEndsOf(std::function<bool(const RunningApplication&)> matters);

// Whether the names of processes that start may wait. While they may, such a process is named by
// its sandbox, or else by its command, until a listing where they may not (or a lookup of that one
// process): what a unit, a launcher or a desktop entry would name it is learnt then. The caller
// says when nothing it decides from a listing hangs on those names. By default they may not.
void namesMayWait(bool mayWait);

// Watches the process's end as listings watch those that matter, so that what was learnt of it
// need not be looked at again while it runs: a mark that stays the same while the process runs and
// is watched, and is another once it ended (or its pid names another process). Absent where its
// end cannot be watched, or it has already ended: then the caller looks again each time. A watch
// that is not asked for again at one listing's turn is let go at the next.
std::optional<std::uint64_t> watchEnd(std::int32_t pid);

// One process as an application, by the same rules as the listing, and the process that started
// it. Absent when there is no such process or it cannot be looked at.
std::optional<ProcessApplication> processApplication(std::int32_t pid);

// When the process started, in nanoseconds of the wall clock, as files' modification times are
// given; never later than the true start. Absent when there is no such process.
std::optional<std::int64_t> processStartedAt(std::int32_t pid);

}  // namespace platform

// The running applications, as a test sets them.
#pragma once

#include <map>
#include <vector>

#include "platform/workspace.h"

namespace fakes {

struct Workspace {
    std::vector<platform::RunningApplication> apps;
    int listings = 0;  // calls of runningApplications
    // Processes by pid, for the walk from a recording process up its ancestors.
    std::map<std::int32_t, platform::ProcessApplication> processes;
    int processLookups = 0;
    // When processes started, in wall-clock nanoseconds; absent for any other pid.
    std::map<std::int32_t, std::int64_t> startTimes;
    // The marks of the processes whose ends are watched; any other's end cannot be.
    std::map<std::int32_t, std::uint64_t> endMarks;
};

Workspace& workspace();

}  // namespace fakes

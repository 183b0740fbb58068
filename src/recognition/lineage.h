// A process and its ancestors, as far as the system says who started whom.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/workspace_records.h"

namespace recognition {

// How a process is looked up by its pid: as an application, and the process that started it.
using ProcessLookup = std::function<std::optional<platform::ProcessApplication>(std::int32_t pid)>;

// Whether visit says yes to the process pid or to one of its ancestors, asked nearest first with
// what lookUp knows of each. The walk ends where lookUp knows nothing, and after 64 processes: far
// more than any launcher's chain of shells and helpers, and a bound against a parent loop that a
// reused pid could make.
using LineageVisit = std::function<bool(
    std::int32_t pid, const std::optional<platform::ProcessApplication>& process)>;
bool anyInLineage(std::optional<std::int32_t> pid, const ProcessLookup& lookUp,
                  const LineageVisit& visit);

}  // namespace recognition

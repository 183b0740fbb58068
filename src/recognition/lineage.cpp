// The walk up a process's ancestors.
#include "recognition/lineage.h"

namespace recognition {

bool anyInLineage(std::optional<std::int32_t> pid, const ProcessLookup& lookUp,
                  const LineageVisit& visit) {
    constexpr int limit = 64;
    for (int depth = 0; pid && depth < limit; ++depth) {
        const std::optional<platform::ProcessApplication> process = lookUp(*pid);
        if (visit(*pid, process)) return true;
        if (!process) return false;
        pid = process->parent;
    }
    return false;
}

}  // namespace recognition

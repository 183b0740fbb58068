// Stands in for the platform's list of running applications.
#include "fakes/workspace_fake.h"

namespace fakes {

Workspace& workspace() {
    static Workspace current;
    return current;
}

}  // namespace fakes

std::vector<platform::RunningApplication> platform::runningApplications() {
    ++fakes::workspace().listings;
    return fakes::workspace().apps;
}

std::optional<platform::ProcessApplication> platform::processApplication(std::int32_t pid) {
    ++fakes::workspace().processLookups;
    const auto& processes = fakes::workspace().processes;
    const auto found = processes.find(pid);
    if (found == processes.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> platform::processStartedAt(std::int32_t pid) {
    const auto& times = fakes::workspace().startTimes;
    const auto found = times.find(pid);
    if (found == times.end()) return std::nullopt;
    return found->second;
}

// Stands in for the platform's list of running applications.
#include "fakes/workspace_fake.h"

namespace fakes {

Workspace& workspace() {
    static Workspace current;
    return current;
}

}  // namespace fakes

std::shared_ptr<const platform::Listing> platform::listing() {
    // A new version whenever the test changed the applications, as a backend gives one.
    static std::shared_ptr<const platform::Listing> current;
    ++fakes::workspace().listings;
    if (current && current->apps == fakes::workspace().apps &&
        current->commands == fakes::workspace().commands)
        return current;
    auto next = std::make_shared<platform::Listing>();
    next->version = current ? current->version + 1 : 1;
    next->apps = fakes::workspace().apps;
    next->commands = fakes::workspace().commands;
    for (std::size_t i = 0; i < next->apps.size(); ++i) next->notable.push_back(i);
    current = std::move(next);
    return current;
}

std::vector<platform::RunningApplication> platform::runningApplications() {
    return listing()->apps;
}

void platform::watchEndsOf(std::function<bool(const RunningApplication&)> matters) {
    fakes::workspace().endMatters = std::move(matters);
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

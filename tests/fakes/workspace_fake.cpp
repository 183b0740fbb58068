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
    current = sameOrNewer(current, fakes::workspace().apps);
    return current;
}

std::vector<platform::RunningApplication> platform::runningApplications() {
    return listing()->apps;
}

// The test's list is exact; there is nothing to watch.
void platform::watchEndsOf(std::function<bool(const RunningApplication&)>) {}

void platform::namesMayWait(bool) {}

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

std::optional<std::uint64_t> platform::watchEnd(std::int32_t pid) {
    const auto& marks = fakes::workspace().endMarks;
    const auto found = marks.find(pid);
    if (found == marks.end()) return std::nullopt;
    return found->second;
}

// The running applications, as the platform lists them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct RunningApplication {
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleIdentifier;
};

// The running applications in the platform's order. The calls of one main-queue turn all see the
// listing of that turn; the next turn lists afresh.
std::vector<RunningApplication> runningApplications();

}  // namespace platform

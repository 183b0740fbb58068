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

// A fresh listing on every call, in the platform's order.
std::vector<RunningApplication> runningApplications();

}  // namespace platform

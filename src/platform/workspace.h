// The running applications, as the platform lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct RunningApplication {
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::int32_t> pid{};  // in the listing; absent where a single process is looked up
};

// The running applications in the platform's order. The calls of one main-queue turn all see the
// listing of that turn; the next turn lists afresh.
std::vector<RunningApplication> runningApplications();

// One process as an application, by the same rules as the listing, and the process that started
// it. Absent when there is no such process or it cannot be looked at.
struct ProcessApplication {
    RunningApplication app;
    std::optional<std::int32_t> parent;
};
std::optional<ProcessApplication> processApplication(std::int32_t pid);

// When the process started, in nanoseconds of the wall clock, as files' modification times are
// given; never later than the true start. Absent when there is no such process.
std::optional<std::int64_t> processStartedAt(std::int32_t pid);

}  // namespace platform

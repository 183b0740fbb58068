// The running applications as the workspace seam hands them out: plain values, which the layer of
// decisions may take without reaching the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct RunningApplication {
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::int32_t>
        pid{};  // in the listing; absent where a single process is looked up

    bool operator==(const RunningApplication&) const = default;
};

// The running applications in the platform's order, and a version: two listings of one version
// hold the same applications, so whatever is worked out from a listing holds until the version
// changes. Where the platform names processes by their program (Linux), commands holds those of
// the browsers' main processes that run, each once.
struct Listing {
    std::uint64_t version = 0;
    std::vector<RunningApplication> apps;
    std::vector<std::string> commands;
    // Where apps are that may matter, in order: those whose end was asked to be watched, and every
    // one where nothing was asked. What looks for particular applications looks only here.
    std::vector<std::size_t> notable;
};

// For a platform that lists afresh each time: the previous listing while it holds the same
// applications, so that what was worked out from it stands; else theirs, as a new version, with
// every application notable.
inline std::shared_ptr<const Listing> sameOrNewer(const std::shared_ptr<const Listing>& previous,
                                                  std::vector<RunningApplication> apps) {
    if (previous && previous->apps == apps) return previous;
    auto next = std::make_shared<Listing>();
    next->version = previous ? previous->version + 1 : 1;
    next->apps = std::move(apps);
    for (std::size_t i = 0; i < next->apps.size(); ++i) next->notable.push_back(i);
    return next;
}

// A process as an application, and the process that started it.
struct ProcessApplication {
    RunningApplication app;
    std::optional<std::int32_t> parent;
};

}  // namespace platform

// Where the platform's browsers keep their profiles, and which of those a running browser uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace platform {

// A user-data folder of a Chromium-family browser, holding its profiles (Default, Profile 1, ...)
// or, for some browsers, being one; and the browser process that holds it, where its pid means
// something here (a flatpak's is its sandbox's own).
struct ChromiumFolder {
    std::string path;
    std::optional<std::int32_t> holder;

    bool operator==(const ChromiumFolder&) const = default;
};

// The folders of the browsers that are running now. A folder left behind by a browser that ended
// or crashed is not among them.
std::vector<ChromiumFolder> chromiumFoldersInUse(const std::vector<RunningApplication>& running);

// The folders where Firefox keeps profiles.ini, whether or not it runs.
std::vector<std::string> firefoxRoots();

}  // namespace platform

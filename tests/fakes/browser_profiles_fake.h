// The browsers' profile folders in use, as a test sets them.
#pragma once

#include <string>
#include <vector>

#include "platform/browser_profiles.h"

namespace fakes {

struct BrowserProfiles {
    std::vector<platform::ChromiumFolder> chromiumFolders;
    std::vector<std::string> firefoxRoots;
    std::vector<platform::RunningApplication> lastRunning;  // what the last call was given
};

BrowserProfiles& browserProfiles();

}  // namespace fakes

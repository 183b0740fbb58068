// On macOS the Chromium-family browsers answer their scripts, so no session file is read.
#include "platform/browser_profiles.h"

namespace platform {

std::vector<std::string> chromiumFoldersInUse(const std::vector<RunningApplication>&) {
    return {};
}

}  // namespace platform

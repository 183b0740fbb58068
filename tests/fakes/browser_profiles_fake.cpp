// Stands in for the platform's table of browser profile folders.
#include "fakes/browser_profiles_fake.h"

namespace fakes {

BrowserProfiles& browserProfiles() {
    static BrowserProfiles current;
    return current;
}

}  // namespace fakes

std::vector<platform::ChromiumFolder> platform::chromiumFoldersInUse(
    const std::vector<RunningApplication>& running) {
    fakes::browserProfiles().lastRunning = running;
    return fakes::browserProfiles().chromiumFolders;
}

std::vector<std::string> platform::firefoxRoots() {
    return fakes::browserProfiles().firefoxRoots;
}

// Stands in for the platform's table of browser profile folders.
#include "fakes/browser_profiles_fake.h"

namespace fakes {

BrowserProfiles& browserProfiles() {
    static BrowserProfiles current;
    return current;
}

}  // namespace fakes

std::vector<platform::ChromiumFolder> platform::chromiumFoldersInUse(const Listing& running) {
    fakes::browserProfiles().lastRunning = running.apps;
    return fakes::browserProfiles().chromiumFolders;
}

const std::vector<std::string>& platform::firefoxRoots(const Listing&) {
    return fakes::browserProfiles().firefoxRoots;
}

// Stands in for the platform's list of running applications.
#include "fakes/workspace_fake.h"

namespace fakes {

Workspace& workspace() {
    static Workspace current;
    return current;
}

}  // namespace fakes

std::vector<platform::RunningApplication> platform::runningApplications() {
    ++fakes::workspace().listings;
    return fakes::workspace().apps;
}

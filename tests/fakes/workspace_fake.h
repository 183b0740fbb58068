// The running applications, as a test sets them.
#pragma once

#include <vector>

#include "platform/workspace.h"

namespace fakes {

struct Workspace {
    std::vector<platform::RunningApplication> apps;
    int listings = 0;  // calls of runningApplications
};

Workspace& workspace();

}  // namespace fakes

// Where the platform's browsers keep their profiles, and which of those a running browser uses.
#pragma once

#include <string>
#include <vector>

#include "platform/workspace.h"

namespace platform {

// The user-data folders of the Chromium-family browsers that are running now, each holding its
// profiles (Default, Profile 1, ...) or, for some browsers, being one. A folder left behind by a
// browser that ended or crashed is not among them.
std::vector<std::string> chromiumFoldersInUse(const std::vector<RunningApplication>& running);

// The folders where Firefox keeps profiles.ini, whether or not it runs.
std::vector<std::string> firefoxRoots();

}  // namespace platform

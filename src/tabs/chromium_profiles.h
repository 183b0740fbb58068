// The Chromium family's profiles in use and the tabs their session logs hold.
#pragma once

#include <vector>

#include "platform/workspace.h"
#include "recognition/tab_info.h"

namespace tabs {

// Appends the active tab of every window of every profile of the user-data folders in use, as
// each profile's current session log says.
void appendChromiumTabs(const platform::Listing& running, std::vector<recognition::TabInfo>& tabs);

}  // namespace tabs

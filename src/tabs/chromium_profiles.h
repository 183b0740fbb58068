// The Chromium family's profiles in use and the tabs their session logs hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.h"
#include "recognition/tab_info.h"

namespace tabs {

// Appends the active tab of every window of every profile of the user-data folders in use, as
// each profile's current session log says.
void appendChromiumTabs(const platform::Listing& running, std::vector<recognition::TabInfo>& tabs);

// The profiles that a Local State file names as having a window open, by folder name; absent when
// it names none, as a browser that keeps no such list, or a file that is no such JSON.
std::optional<std::vector<std::string>> lastActiveProfiles(std::string_view localState);

}  // namespace tabs

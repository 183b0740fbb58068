// The Chromium family's profiles in use and the tabs their session logs hold.
#pragma once

#include <vector>

#include "platform/workspace.h"
#include "recognition/browser_tabs.h"

namespace tabs {

// Appends each user-data folder in use, with every tab of every window of its profiles, as each
// profile's current session logs say.
void appendChromiumTabs(const platform::Listing& running,
                        std::vector<recognition::BrowserTabs>& browsers);

}  // namespace tabs

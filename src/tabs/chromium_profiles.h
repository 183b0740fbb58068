// The Chromium family's profiles in use and the tabs their session logs hold.
#pragma once

#include <vector>

#include "platform/workspace.h"
#include "recognition/browser_tabs.h"
#include "tabs/session_tabs.h"

namespace tabs {

// Appends each user-data folder in use, with the tabs of its profiles as each profile's current
// session logs say, as appendSessionTabs gives them.
void appendChromiumTabs(const platform::Listing& running,
                        std::vector<recognition::BrowserTabs>& browsers,
                        const RecordingCheck& records);

}  // namespace tabs

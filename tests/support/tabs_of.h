// The tabs of the browsers as one list, as a test compares them.
#pragma once

#include <vector>

#include "recognition/browser_tabs.h"

namespace support {

// Every tab of the browsers in their order; only each window's selected one when shownOnly.
inline std::vector<recognition::TabInfo> tabsOf(const std::vector<recognition::BrowserTabs>& all,
                                                bool shownOnly = true) {
    std::vector<recognition::TabInfo> found;
    for (const recognition::BrowserTabs& browser : all) {
        for (const recognition::BrowserTab& tab : browser.tabs) {
            if (tab.shown || !shownOnly) found.push_back(tab.info);
        }
    }
    return found;
}

}  // namespace support

// Which browser tabs count: every tab of a browser that records, since a call goes on whichever of
// its tabs is shown, and the selected tab of each window of the others, less the meeting tabs of a
// call that its browser has stopped recording for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/audio_records.h"
#include "recognition/browser_tabs.h"
#include "recognition/lineage.h"
#include "recognition/tab_info.h"

namespace recognition {

// Whether one of the recordings is the browser's: the id the platform knows the recording by is
// the browser's, or the recording process or one of its ancestors is the browser's main process.
// A browser records from a helper process of its own.
bool recordsFrom(const BrowserTabs& browser, const std::vector<platform::Recording>& recordings,
                 const ProcessLookup& lookUp);

// What is remembered of each browser from one cycle to the next: the visits of meeting pages it
// had while it recorded, and, once it has stopped, those whose call is over. A session file may
// never say that a call ended (a page that only changes its title), or say it many seconds late
// (a closed window), so a visit whose call is over stays over until the tab navigates again or
// the browser records again; and while it records, a visit of its call counts by its address
// alone, whatever title the file gives it.
struct BrowserCalls {
    struct Browser {
        bool recorded = false;
        std::vector<std::string> held, over;
    };
    std::map<std::string, Browser> browsers;
};

// The tabs to classify, in order: every tab of each browser that records, browsers in their
// order, then the selected tabs of the others. A browser that records gives every tab.
// When given, byRecording[k] is set to whether the k-th tab returned counts because its browser
// records. Updates calls; a browser no longer among those given is forgotten.
std::vector<TabInfo> tabsThatCount(const std::vector<BrowserTabs>& browsers, BrowserCalls& calls,
                                   std::vector<bool>* byRecording = nullptr);

}  // namespace recognition

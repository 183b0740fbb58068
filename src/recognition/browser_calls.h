// Which browser tabs count: the tabs of the call a recording browser is in, which are those the
// user was showing while it recorded, then the selected tab of each window, less the meeting tabs
// of a call that its browser has stopped recording for.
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
// A browser records from a helper process of its own. When titles is given, it is set to the
// titles that the browser's own recordings carry, in their order, cut as a reader cuts a tab's
// title: a browser may name a stream after the page that records.
bool recordsFrom(const BrowserTabs& browser, const std::vector<platform::Recording>& recordings,
                 const ProcessLookup& lookUp, std::vector<std::string>* titles = nullptr);

// Why a tab counts.
enum class Counted {
    selected,          // it is the selected tab of its window
    shownAtStart,      // in the call: shown when its browser began to record
    shownInCall,       // in the call: shown since its browser began to record
    namedByRecording,  // in the call: its title is the one its browser records under
    recordingTitle,    // no tab: the title its browser records under, which names a meeting
};

// What is remembered of each browser from one cycle to the next. A browser records for many
// things besides a call (a voice message, dictation, a service we do not know), and users keep
// meeting tabs open for hours, so its call is the meeting pages the user was showing while it
// recorded: the page is in front when the user joins. A session file may never say that a call
// ended (a page that only changes its title), or say it many seconds late (a closed window), so
// the visits of a call are over once the browser stops recording, until the tab navigates again
// or is shown while the browser records again; and while it records, a visit of its call counts
// by its address alone, whatever title the file gives it.
struct BrowserCalls {
    struct Browser {
        bool recorded = false;
        struct CallTab {
            std::string visit;
            Counted why;
        };
        // The visits of its call, in the order they joined it.
        std::vector<CallTab> call;
        // The visits each window showed at the last cycle before it recorded: the user joins on
        // the page in front, and the file may show the join a save late.
        std::vector<std::string> shownBefore;
        std::vector<std::string> over;
        // The titles its recordings carry, or once it has stopped, those of its last recording:
        // a page that its file first shows after the call ended is that call's, and over.
        std::vector<std::string> titles;
    };
    std::map<std::string, Browser> browsers;
};

// The tabs to classify, in order: the call of each browser that records, browsers in their order
// and each call in the order its tabs joined it, so that the call's first tab labels it; then the
// selected tabs of every browser. When given, why[k] says why the k-th tab returned counts.
// Updates calls; a browser no longer among those given is forgotten.
std::vector<TabInfo> tabsThatCount(const std::vector<BrowserTabs>& browsers, BrowserCalls& calls,
                                   std::vector<Counted>* why = nullptr);

}  // namespace recognition

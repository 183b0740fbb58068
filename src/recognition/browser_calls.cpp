// The browsers' tabs that count, and what is remembered of a browser's call once it stops
// recording.
#include "recognition/browser_calls.h"

#include <algorithm>

#include "platform/text.h"
#include "recognition/tab_classifier.h"

namespace recognition {
namespace {

bool contains(const std::vector<std::string>& visits, const std::string& visit) {
    return std::find(visits.begin(), visits.end(), visit) != visits.end();
}

bool isMeetingTab(const TabInfo& tab) {
    return detectMeetingFromTabs({tab}).has_value();
}

bool isOwnRecording(const BrowserTabs& browser, const platform::Recording& recording,
                    const ProcessLookup& lookUp) {
    if (browser.appId && recording.appId &&
        (platform::equals(*recording.appId, *browser.appId) ||
         platform::hasPrefix(*recording.appId, *browser.appId + ".")))
        return true;
    // A holder the system cannot name (pid 0) is no process of ours to be a recording's ancestor.
    if (!browser.pid || *browser.pid <= 0) return false;
    return anyInLineage(
        recording.pid, lookUp,
        [&browser](std::int32_t pid, const std::optional<platform::ProcessApplication>&) {
            return pid == *browser.pid;
        });
}

// Keeps of the visits those the browser still has a page of: a visit that is gone cannot come
// back, so nothing of it need be remembered.
void keepPresent(std::vector<std::string>& visits, const BrowserTabs& browser) {
    std::erase_if(visits, [&](const std::string& visit) {
        return std::none_of(browser.tabs.begin(), browser.tabs.end(),
                            [&](const BrowserTab& tab) { return tab.visit == visit; });
    });
}

}  // namespace

bool recordsFrom(const BrowserTabs& browser, const std::vector<platform::Recording>& recordings,
                 const ProcessLookup& lookUp) {
    return std::any_of(recordings.begin(), recordings.end(), [&](const platform::Recording& r) {
        return isOwnRecording(browser, r, lookUp);
    });
}

namespace {

// Brings what is remembered of the browser up to this cycle.
void remember(BrowserCalls::Browser& memory, const BrowserTabs& browser) {
    const bool records = browser.records;
    if (records) {
        // A page whose call was over is in the new call, though the file may still give the
        // title it had when it was left.
        if (!memory.recorded)
            memory.held.insert(memory.held.end(), memory.over.begin(), memory.over.end());
        memory.over.clear();
        for (const BrowserTab& tab : browser.tabs) {
            if (!tab.visit.empty() && !contains(memory.held, tab.visit) && isMeetingTab(tab.info))
                memory.held.push_back(tab.visit);
        }
    } else if (memory.recorded) {
        memory.over.insert(memory.over.end(), memory.held.begin(), memory.held.end());
        memory.held.clear();
    }
    memory.recorded = records;
    // Only a browser that records gives every tab. What one that does not remembers is no more
    // than the meeting pages it had when it stopped.
    if (records) keepPresent(memory.held, browser);
}

void appendCounted(const BrowserCalls::Browser& memory, const BrowserTabs& browser,
                   std::vector<TabInfo>& counted, std::vector<bool>* byRecording) {
    const bool records = memory.recorded;
    for (const BrowserTab& tab : browser.tabs) {
        const bool held = !tab.visit.empty() && contains(memory.held, tab.visit);
        const bool over = !tab.visit.empty() && contains(memory.over, tab.visit);
        if (!records && (!tab.shown || over)) continue;
        counted.push_back(tab.info);
        if (byRecording) byRecording->push_back(records);
        // A session file may lag the page's title by many seconds, so while the browser
        // records, a page of its call also counts by its address alone.
        if (records && held && !tab.info.title.empty()) {
            counted.push_back(TabInfo{tab.info.url, "", tab.info.source});
            if (byRecording) byRecording->push_back(true);
        }
    }
}

}  // namespace

std::vector<TabInfo> tabsThatCount(const std::vector<BrowserTabs>& browsers, BrowserCalls& calls,
                                   std::vector<bool>* byRecording) {
    std::erase_if(calls.browsers, [&](const auto& item) {
        return std::none_of(browsers.begin(), browsers.end(),
                            [&](const BrowserTabs& b) { return b.key == item.first; });
    });
    std::vector<TabInfo> counted;
    if (byRecording) byRecording->clear();
    // Those that record first: a browser that records is in a call, one that shows a meeting tab
    // may only be looking at one.
    for (const bool recorders : {true, false}) {
        for (const BrowserTabs& browser : browsers) {
            if (browser.records != recorders) continue;
            BrowserCalls::Browser& memory = calls.browsers[browser.key];
            remember(memory, browser);
            appendCounted(memory, browser, counted, byRecording);
        }
    }
    return counted;
}

}  // namespace recognition

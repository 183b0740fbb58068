// The browsers' tabs that count: the call of a browser that records, and what is remembered of
// it once it stops.
#include "recognition/browser_calls.h"

#include <algorithm>

#include "platform/text.h"
#include "recognition/tab_classifier.h"

namespace recognition {
namespace {

using Memory = BrowserCalls::Browser;

static_assert(platform::recordingTitleLimit >= titleLimit,
              "a stream's title is compared with a tab's, cut alike");

bool contains(const std::vector<std::string>& visits, const std::string& visit) {
    return std::find(visits.begin(), visits.end(), visit) != visits.end();
}

bool inCall(const Memory& memory, const std::string& visit) {
    return std::any_of(memory.call.begin(), memory.call.end(),
                       [&](const Memory::CallTab& tab) { return tab.visit == visit; });
}

const BrowserTab* tabOf(const BrowserTabs& browser, const std::string& visit) {
    for (const BrowserTab& tab : browser.tabs) {
        if (tab.visit == visit) return &tab;
    }
    return nullptr;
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

// A visit that is gone cannot come back, so nothing of it need be remembered. Only a browser that
// records gives every tab, so only then does a missing tab say that its visit is gone.
template <typename Item, typename VisitOf>
void keepPresent(std::vector<Item>& items, const BrowserTabs& browser, VisitOf visitOf) {
    std::erase_if(items,
                  [&](const Item& item) { return tabOf(browser, visitOf(item)) == nullptr; });
}

bool namedBy(const BrowserTab& tab, const std::vector<std::string>& titles) {
    return !tab.info.title.empty() &&
           std::any_of(titles.begin(), titles.end(), [&](const std::string& title) {
               return platform::equals(tab.info.title, title);
           });
}

// A shown page joins the call when it is a meeting page, or a page whose call was over: the user
// joins again on it, while its file may still give the title it had when the call was left.
bool joinsWhenShown(const Memory& memory, const BrowserTab& tab) {
    return !tab.visit.empty() && (contains(memory.over, tab.visit) || isMeetingTab(tab.info));
}

void join(Memory& memory, const std::string& visit, Counted why) {
    if (inCall(memory, visit)) return;
    memory.call.push_back({visit, why});
    std::erase(memory.over, visit);
}

void rememberRecording(Memory& memory, const BrowserTabs& browser) {
    const bool began = !memory.recorded;
    if (began) {
        memory.call.clear();
        for (const std::string& visit : memory.shownBefore) {
            const BrowserTab* tab = tabOf(browser, visit);
            if (tab && joinsWhenShown(memory, *tab)) join(memory, visit, Counted::shownAtStart);
        }
        memory.shownBefore.clear();
    }
    memory.titles = browser.recordedTitles;
    // The page a stream is named after is the one that records, shown or not; only where no
    // page has that name does what the user shows decide.
    bool named = false;
    for (const BrowserTab& tab : browser.tabs) {
        if (tab.visit.empty() || !namedBy(tab, memory.titles)) continue;
        join(memory, tab.visit, Counted::namedByRecording);
        named = true;
    }
    if (!named) {
        for (const BrowserTab& tab : browser.tabs) {
            if (tab.shown && joinsWhenShown(memory, tab))
                join(memory, tab.visit, began ? Counted::shownAtStart : Counted::shownInCall);
        }
    }
    keepPresent(memory.call, browser, [](const Memory::CallTab& tab) { return tab.visit; });
    keepPresent(memory.over, browser, [](const std::string& visit) { return visit; });
}

void rememberQuiet(Memory& memory, const BrowserTabs& browser) {
    if (memory.recorded) {
        for (const Memory::CallTab& tab : memory.call) {
            if (!contains(memory.over, tab.visit)) memory.over.push_back(tab.visit);
        }
        memory.call.clear();
    }
    // Most quiet cycles show what the one before showed: the visits are compared, not copied.
    std::size_t shown = 0;
    for (const BrowserTab& tab : browser.tabs) {
        if (!tab.shown || tab.visit.empty()) continue;
        if (shown == memory.shownBefore.size())
            memory.shownBefore.push_back(tab.visit);
        else if (memory.shownBefore[shown] != tab.visit)
            memory.shownBefore[shown] = tab.visit;
        ++shown;
        if (namedBy(tab, memory.titles) && !contains(memory.over, tab.visit))
            memory.over.push_back(tab.visit);
    }
    memory.shownBefore.resize(shown);
}

// The title a browser records under stands for the page until its file shows a page of that
// name: a tab opened and joined within one save is in no file yet.
const std::string* meetingTitle(const Memory& memory, const BrowserTabs& browser) {
    for (const BrowserTab& tab : browser.tabs) {
        if (namedBy(tab, memory.titles)) return nullptr;
    }
    for (const std::string& title : memory.titles) {
        if (isMeetingTab(TabInfo{"", title})) return &title;
    }
    return nullptr;
}

void appendCall(const Memory& memory, const BrowserTabs& browser, std::vector<TabInfo>& counted,
                std::vector<Counted>* why) {
    const auto count = [&](TabInfo tab, Counted reason) {
        counted.push_back(std::move(tab));
        if (why) why->push_back(reason);
    };
    if (const std::string* title = meetingTitle(memory, browser))
        count(TabInfo{"", *title, browser.key}, Counted::recordingTitle);
    for (const Memory::CallTab& member : memory.call) {
        const BrowserTab* tab = tabOf(browser, member.visit);
        if (!tab) continue;
        count(tab->info, member.why);
        // A session file may lag the page's title by many seconds, so a page of the call also
        // counts by its address alone.
        if (!tab->info.title.empty())
            count(TabInfo{tab->info.url, "", tab->info.source}, member.why);
    }
}

void appendSelected(const Memory& memory, const BrowserTabs& browser, std::vector<TabInfo>& counted,
                    std::vector<Counted>* why) {
    for (const BrowserTab& tab : browser.tabs) {
        if (!tab.shown) continue;
        if (!tab.visit.empty() && (contains(memory.over, tab.visit) || inCall(memory, tab.visit)))
            continue;
        counted.push_back(tab.info);
        if (why) why->push_back(Counted::selected);
    }
}

}  // namespace

bool recordsFrom(const BrowserTabs& browser, const std::vector<platform::Recording>& recordings,
                 const ProcessLookup& lookUp, std::vector<std::string>* titles) {
    if (!titles) {
        return std::any_of(recordings.begin(), recordings.end(), [&](const platform::Recording& r) {
            return isOwnRecording(browser, r, lookUp);
        });
    }
    titles->clear();
    bool records = false;
    for (const platform::Recording& recording : recordings) {
        if (!isOwnRecording(browser, recording, lookUp)) continue;
        records = true;
        if (!recording.title || recording.title->empty()) continue;
        std::string title(platform::cutUtf8(*recording.title, titleLimit));
        if (!contains(*titles, title)) titles->push_back(std::move(title));
    }
    return records;
}

std::vector<TabInfo> tabsThatCount(const std::vector<BrowserTabs>& browsers, BrowserCalls& calls,
                                   std::vector<Counted>* why) {
    std::erase_if(calls.browsers, [&](const auto& item) {
        return std::none_of(browsers.begin(), browsers.end(),
                            [&](const BrowserTabs& b) { return b.key == item.first; });
    });
    std::vector<TabInfo> counted;
    if (why) why->clear();
    std::vector<Memory*> memories;
    for (const BrowserTabs& browser : browsers) {
        Memory& memory = calls.browsers[browser.key];
        if (browser.records)
            rememberRecording(memory, browser);
        else
            rememberQuiet(memory, browser);
        memory.recorded = browser.records;
        memories.push_back(&memory);
    }
    // A call before any tab merely shown: a browser that records is in a call, one that shows a
    // meeting tab may only be looking at one.
    for (std::size_t i = 0; i < browsers.size(); ++i) {
        if (browsers[i].records) appendCall(*memories[i], browsers[i], counted, why);
    }
    for (std::size_t i = 0; i < browsers.size(); ++i)
        appendSelected(*memories[i], browsers[i], counted, why);
    return counted;
}

}  // namespace recognition

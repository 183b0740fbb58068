// The tabs of one running browser, as its session files or its scripts tell them: plain values
// that the collection hands to the decision of which tabs count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recognition/tab_info.h"

namespace recognition {

struct BrowserTab {
    TabInfo info;
    bool shown = false;  // the selected tab of its window
    // One visit of one page: a new navigation of the tab gives a new visit. Empty where the
    // browser gives no such mark (a script's answer).
    std::string visit{};

    bool operator==(const BrowserTab&) const = default;
};

struct BrowserTabs {
    // What the browser is known by from one cycle to the next: its profile's folder, or its name.
    std::string key;
    // Its main process and the id the platform knows it by, where known, which tell whether a
    // recording is its own.
    std::optional<std::int32_t> pid{};
    std::optional<std::string> appId{};
    // Window by window in their order, each window's tabs in theirs: every tab of a browser that
    // records; of one that does not, maybe only each window's selected one, all that counts then.
    std::vector<BrowserTab> tabs{};
    // Whether it records from the microphone now, as the collection found when it chose how many
    // of its tabs to give.
    bool records = false;
    // The titles its own recordings carry, where the platform gives them: a browser may name a
    // stream after the page that records.
    std::vector<std::string> recordedTitles{};

    bool operator==(const BrowserTabs&) const = default;
};

}  // namespace recognition

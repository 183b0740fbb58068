// What the readers of the Chromium and the Firefox profiles share: one budget of folder watches
// for both, the browser that holds a profile, and when a session file is an earlier run's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "recognition/browser_tabs.h"

namespace tabs {

// A watch on a folder of session files. However many profiles run, no more than a set number of
// folders are watched at once, counted across both browser families; the others are read when the
// tabs are next asked for, as every folder is without a watch. A watch that could not be made is
// tried again only once the stamp that the caller gives has changed, so a folder that cannot be
// watched costs nothing while it stays as it is.
class FolderWatching {
public:
    FolderWatching() = default;
    FolderWatching(const FolderWatching&) = delete;
    FolderWatching& operator=(const FolderWatching&) = delete;
    ~FolderWatching() { hold(nullptr); }

    void keep(const std::string& folder, const std::optional<platform::FileStamp>& now);

private:
    // Every change of watch_ comes through here, which keeps the count of watches held.
    void hold(platform::FolderWatch watch);

    platform::FolderWatch watch_;
    bool tried_ = false;
    std::optional<platform::FileStamp> triedAt_;
};

// The browser process that holds a profile, and when it started: looked up again only when
// another process holds it, not on every cycle.
struct Holder {
    std::optional<std::int32_t> pid;
    std::optional<std::int64_t> started;

    std::optional<std::int64_t> startOf(std::optional<std::int32_t> now);
};

// Whether a session file is what an earlier run left behind: one last written before the browser
// now holding its profile started.
bool fromEarlierRun(const platform::FileStamp& stamp, std::optional<std::int64_t> browserStarted);

// Adds the tabs to the browser's: all of them where every is true, since a browser that records
// is in its call whichever tab it shows; else only each window's selected one, which is all that
// counts then, so that a quiet cycle costs the same however many tabs are open.
void appendCounting(recognition::BrowserTabs& browser,
                    const std::vector<recognition::BrowserTab>& tabs, bool every);

// Forgets what belongs to anything no longer among those named.
template <typename State>
void keepOnly(std::map<std::string, State>& states, const std::vector<std::string>& names) {
    std::erase_if(states, [&](const auto& item) {
        return std::find(names.begin(), names.end(), item.first) == names.end();
    });
}

}  // namespace tabs

// One browser tab as the browser reports it.
#pragma once

#include <cstddef>
#include <string>

namespace recognition {

// What a session file may bring in of one tab, in bytes of UTF-8. A meeting's link and title are a
// small part of this; a page can make its title, and a link its URL, millions of characters long,
// and every cycle would then carry and search them. The readers cut longer texts at this length.
constexpr std::size_t urlLimit = 4 << 10;
constexpr std::size_t titleLimit = 1 << 10;

struct TabInfo {
    std::string url;
    std::string title;
    // Where the tab was found (the browser, and for a session file its profile folder), for a
    // person who asks why a meeting was reported. It is no part of what the tab shows, so two tabs
    // that show the same are equal wherever they were found.
    std::string source{};

    bool operator==(const TabInfo& other) const {
        return url == other.url && title == other.title;
    }
};

}  // namespace recognition

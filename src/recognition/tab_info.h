// One browser tab as the browser reports it.
#pragma once

#include <string>

namespace recognition {

struct TabInfo {
    std::string url;
    std::string title;

    bool operator==(const TabInfo&) const = default;
};

}  // namespace recognition

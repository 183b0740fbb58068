// How a failing test shows a tab.
#pragma once

#include <ostream>

#include "recognition/browser_tabs.h"
#include "recognition/tab_info.h"

namespace recognition {

inline void PrintTo(const TabInfo& tab, std::ostream* out) {
    *out << "{" << tab.url << " | " << tab.title << "}";
}

inline void PrintTo(const BrowserTab& tab, std::ostream* out) {
    PrintTo(tab.info, out);
    *out << (tab.shown ? " shown" : "") << " visit " << tab.visit;
}

}  // namespace recognition

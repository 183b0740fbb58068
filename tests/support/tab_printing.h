// How a failing test shows a tab.
#pragma once

#include <ostream>

#include "recognition/tab_info.h"

namespace recognition {

inline void PrintTo(const TabInfo& tab, std::ostream* out) {
    *out << "{" << tab.url << " | " << tab.title << "}";
}

}  // namespace recognition

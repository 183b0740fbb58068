// The line that says why an event line was written, for a person who asked with
// MEETING_MONITOR_EXPLAIN=1.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "recognition/browser_calls.h"
#include "recognition/native_apps.h"
#include "recognition/tab_info.h"

namespace core {

// An event line's content, and what the cycle saw that decided it: the deciding tab for "url", the
// application and the recording for "native+mic", neither for an end.
struct Event {
    bool detected = false;
    std::string_view app;
    std::string_view method;
    bool micActive = false;
    const recognition::TabInfo* tab = nullptr;
    const recognition::NativeFinding* native = nullptr;
    recognition::Counted why = recognition::Counted::selected;  // why the tab counts
};

// One line ending in a line feed, of printable text only and at most explanationLimit bytes: a
// tab's source or a process's name may hold anything, and the line must reach the terminal whole.
constexpr std::size_t explanationLimit = 1024;
std::string explanation(const Event& event);

// The host of a URL (no user, no port), or the empty text when it has none.
std::string_view hostOf(std::string_view url);

}  // namespace core

// What the detection cycle observes, set by the test: microphone, tabs and native application.
#pragma once

#include <string>
#include <vector>

#include "platform/audio_hal.h"
#include "recognition/browser_tabs.h"
#include "recognition/meeting_label.h"
#include "recognition/native_apps.h"
#include "recognition/tab_info.h"

namespace fakes {

struct Observations {
    bool micActive = false;
    std::vector<recognition::TabInfo> tabs;  // the selected tabs of one browser, unless:
    std::vector<recognition::BrowserTabs> browsers;
    recognition::MeetingLabel nativeLabel;
    recognition::NativeFinding nativeFinding;  // what decided nativeLabel
    std::vector<platform::Recording> recordings;
    // What the cycle handed the native matcher.
    std::vector<platform::Recording> recordingsMatched;
    // Each call made, in order: "mic", "recordings", "tabs", "native"; "mic(device)" when a device
    // was named.
    std::vector<std::string> calls;
};

Observations& observations();

}  // namespace fakes

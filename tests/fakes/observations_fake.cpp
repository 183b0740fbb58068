// Stands in for the microphone probe and its recordings, the tab collection and the native
// matcher.
#include "fakes/observations_fake.h"

#include "audio/mic.h"
#include "recognition/native_apps.h"
#include "tabs/tab_collection.h"

namespace fakes {

Observations& observations() {
    static Observations current;
    return current;
}

}  // namespace fakes

bool audio::isMicActive(std::optional<platform::AudioObjectID> deviceID) {
    fakes::observations().calls.push_back(deviceID ? "mic(device)" : "mic");
    return fakes::observations().micActive;
}

std::vector<platform::Recording> audio::currentRecordings() {
    fakes::observations().calls.push_back("recordings");
    return fakes::observations().recordings;
}

std::vector<recognition::BrowserTabs> tabs::getAllActiveTabs(const RecordingCheck& records) {
    fakes::observations().calls.push_back("tabs");
    std::vector<recognition::BrowserTabs> browsers = fakes::observations().browsers;
    if (browsers.empty()) {
        recognition::BrowserTabs& browser =
            browsers.emplace_back(recognition::BrowserTabs{"a browser"});
        for (const recognition::TabInfo& tab : fakes::observations().tabs)
            browser.tabs.push_back(recognition::BrowserTab{tab, true});
    }
    for (recognition::BrowserTabs& browser : browsers)
        browser.records = records && records(browser);
    return browsers;
}

recognition::MeetingLabel recognition::detectNativeMeeting(
    std::shared_ptr<const platform::Listing>, const std::vector<platform::Recording>& recordings,
    const ProcessLookup&, NativeFinding* decidedBy) {
    fakes::observations().calls.push_back("native");
    fakes::observations().recordingsMatched = recordings;
    if (decidedBy && fakes::observations().nativeLabel)
        *decidedBy = fakes::observations().nativeFinding;
    return fakes::observations().nativeLabel;
}

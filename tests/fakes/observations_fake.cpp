// Stands in for the microphone probe, the tab collection and the native matcher.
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

std::vector<recognition::TabInfo> tabs::getAllActiveTabs() {
    fakes::observations().calls.push_back("tabs");
    return fakes::observations().tabs;
}

recognition::MeetingLabel recognition::detectNativeMeeting() {
    fakes::observations().calls.push_back("native");
    return fakes::observations().nativeLabel;
}

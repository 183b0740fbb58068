// The native meeting applications, by bundle-identifier prefix, and their matcher.
#include "recognition/native_apps.h"

#include <array>
#include <string_view>

#include "platform/text.h"
#include "platform/workspace.h"

namespace recognition {
namespace {

struct NativeApp {
    std::string_view bundlePrefix;
    std::string_view label;
};

// Case-sensitive; no prefix here is a prefix of another, so an identifier matches one row at most.
constexpr std::array nativeMeetingApps = {
    NativeApp{"com.microsoft.teams", "Microsoft Teams"},
    NativeApp{"us.zoom.xos", "Zoom"},
    NativeApp{"com.cisco.webex", "Webex"},
    NativeApp{"com.apple.FaceTime", "FaceTime"},
    NativeApp{"com.skype.skype", "Skype"},
    NativeApp{"com.tinyspeck.slackmacgap", "Slack"},
    NativeApp{"com.hnc.Discord", "Discord"},
    NativeApp{"com.logmein.GoToMeeting", "GoTo Meeting"},
    NativeApp{"com.ringcentral", "RingCentral"},
};

}  // namespace

MeetingLabel detectNativeMeeting() {
    // Applications outermost: of two listed ones running, the platform's order picks, not the
    // table.
    for (const platform::RunningApplication& app : platform::runningApplications()) {
        if (!app.bundleIdentifier) continue;
        for (const NativeApp& row : nativeMeetingApps) {
            if (platform::hasPrefix(*app.bundleIdentifier, row.bundlePrefix)) return row.label;
        }
    }
    return std::nullopt;
}

}  // namespace recognition

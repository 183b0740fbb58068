// The native meeting applications, by bundle-identifier prefix and by Linux application id, and
// their matcher.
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

struct LinuxApp {
    std::string_view id;
    std::string_view label;
};

// Whole ids as the Linux packages install them: the desktop file of the Debian or rpm package, the
// flatpak id, the snap name. Matched exactly, after the macOS prefixes.
constexpr std::array linuxMeetingApps = {
    LinuxApp{"Zoom", "Zoom"},
    LinuxApp{"us.zoom.Zoom", "Zoom"},
    LinuxApp{"zoom-client", "Zoom"},
    LinuxApp{"slack", "Slack"},
    LinuxApp{"com.slack.Slack", "Slack"},
    LinuxApp{"discord", "Discord"},
    LinuxApp{"com.discordapp.Discord", "Discord"},
    LinuxApp{"skypeforlinux", "Skype"},
    LinuxApp{"com.skype.Client", "Skype"},
    LinuxApp{"skype", "Skype"},
    LinuxApp{"teams", "Microsoft Teams"},
    LinuxApp{"teams-for-linux", "Microsoft Teams"},
    LinuxApp{"com.github.IsmaelMartinez.teams_for_linux", "Microsoft Teams"},
    LinuxApp{"webex", "Webex"},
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
        for (const LinuxApp& row : linuxMeetingApps) {
            if (platform::equals(*app.bundleIdentifier, row.id)) return row.label;
        }
    }
    return std::nullopt;
}

}  // namespace recognition

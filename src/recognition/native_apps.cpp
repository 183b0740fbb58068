// The native meeting applications, by bundle-identifier prefix and by Linux application id, their
// matcher, and who of them records.
#include "recognition/native_apps.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/text.h"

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

// The label of the table row that an application id matches: the macOS prefixes first, then the
// whole Linux ids.
MeetingLabel labelOf(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    for (const NativeApp& row : nativeMeetingApps) {
        if (platform::hasPrefix(*id, row.bundlePrefix)) return row.label;
    }
    for (const LinuxApp& row : linuxMeetingApps) {
        if (platform::equals(*id, row.id)) return row.label;
    }
    return std::nullopt;
}

// The meeting application a recording belongs to: the one its platform id names, or else the
// nearest of the recording process and its ancestors that is one. Electron applications record
// from a helper process, and a sandbox's id covers every process in it.
MeetingLabel ownerOf(const platform::Recording& recording, const ProcessLookup& lookUp) {
    if (MeetingLabel label = labelOf(recording.appId)) return label;
    MeetingLabel owner;
    anyInLineage(
        recording.pid, lookUp,
        [&owner](std::int32_t, const std::optional<platform::ProcessApplication>& process) {
            if (process) owner = labelOf(process->app.bundleIdentifier);
            return owner.has_value();
        });
    return owner;
}

using Running = std::vector<std::pair<std::string_view, const platform::RunningApplication*>>;

// The meeting applications of a listing, in its order; worked out once per listing, since most
// cycles see the listing of the cycle before.
const Running& meetingAppsOf(std::shared_ptr<const platform::Listing> listing) {
    static std::shared_ptr<const platform::Listing> seen;
    static Running running;
    if (seen && seen == listing) return running;
    seen = std::move(listing);
    running.clear();
    for (const std::size_t at : seen->notable) {
        const platform::RunningApplication& app = seen->apps[at];
        if (MeetingLabel label = labelOf(app.bundleIdentifier)) running.emplace_back(*label, &app);
    }
    return running;
}

}  // namespace

bool isMeetingApplication(const platform::RunningApplication& app) {
    return labelOf(app.bundleIdentifier).has_value();
}

MeetingLabel detectNativeMeeting(std::shared_ptr<const platform::Listing> listing,
                                 const std::vector<platform::Recording>& recordings,
                                 const ProcessLookup& lookUp, NativeFinding* decidedBy) {
    // Applications outermost: of two listed ones running, the platform's order picks, not the
    // table.
    const Running& running = meetingAppsOf(std::move(listing));
    if (running.empty() || recordings.empty()) return std::nullopt;
    auto decided = [decidedBy](const auto& entry, const platform::Recording& recording) {
        if (decidedBy) *decidedBy = NativeFinding{*entry.second, recording};
        return entry.first;
    };
    // Where the platform cannot say who records, any running application may be the one.
    if (const auto unknown =
            std::find_if(recordings.begin(), recordings.end(), platform::isUnknown);
        unknown != recordings.end())
        return decided(running.front(), *unknown);
    // Processes are looked up only now, while something records beside a meeting application.
    std::vector<std::pair<std::string_view, const platform::Recording*>> owners;
    for (const platform::Recording& recording : recordings) {
        if (MeetingLabel owner = ownerOf(recording, lookUp))
            owners.emplace_back(*owner, &recording);
    }
    for (const auto& entry : running) {
        const auto owner = std::find_if(owners.begin(), owners.end(),
                                        [&](const auto& o) { return o.first == entry.first; });
        if (owner != owners.end()) return decided(entry, *owner->second);
    }
    return std::nullopt;
}

}  // namespace recognition

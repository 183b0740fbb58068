// The native meeting application matcher over a fake list of running applications.
#include "recognition/native_apps.h"

#include <gtest/gtest.h>

#include "fakes/workspace_fake.h"

namespace {

using platform::RunningApplication;
using recognition::MeetingLabel;

RunningApplication app(std::optional<std::string> bundle, std::optional<std::string> name = "App") {
    return RunningApplication{std::move(name), std::move(bundle)};
}

TEST(NativeApps, Matching) {
    struct Case {
        const char* what;
        std::vector<RunningApplication> apps;
        MeetingLabel expected;
    };
    const std::vector<Case> cases = {
        {"nothing running", {}, std::nullopt},
        {"no listed application",
         {app("com.apple.finder"), app("org.mozilla.firefox")},
         std::nullopt},
        {"identifier equal to a prefix", {app("us.zoom.xos")}, "Zoom"},
        {"FaceTime", {app("com.apple.FaceTime")}, "FaceTime"},
        {"Skype", {app("com.skype.skype")}, "Skype"},
        {"Slack", {app("com.tinyspeck.slackmacgap")}, "Slack"},
        {"prefix then a dot and a word", {app("com.cisco.webex.meetings")}, "Webex"},
        {"prefix then a digit", {app("com.microsoft.teams2")}, "Microsoft Teams"},
        {"prefix then letters", {app("com.ringcentral.glip")}, "RingCentral"},
        {"differs only in case", {app("com.apple.facetime")}, std::nullopt},
        {"capitals kept", {app("com.hnc.Discord")}, "Discord"},
        {"prefix inside, not at the start", {app("org.example.us.zoom.xos")}, std::nullopt},
        {"earlier in the list wins over a higher row",
         {app("com.ringcentral"), app("com.microsoft.teams")},
         "RingCentral"},
        {"applications without identifiers are skipped",
         {app(std::nullopt), app(std::nullopt, std::nullopt), app("com.logmein.GoToMeeting")},
         "GoTo Meeting"},
    };
    for (const Case& c : cases) {
        fakes::workspace().apps = c.apps;
        EXPECT_EQ(recognition::detectNativeMeeting(), c.expected) << c.what;
    }
}

// The ids Linux packages install under: whole ids, compared exactly.
TEST(NativeApps, LinuxIds) {
    struct Case {
        std::string id;
        MeetingLabel expected;
    };
    const std::vector<Case> cases = {
        {"Zoom", "Zoom"},
        {"us.zoom.Zoom", "Zoom"},
        {"zoom-client", "Zoom"},
        {"slack", "Slack"},
        {"com.slack.Slack", "Slack"},
        {"discord", "Discord"},
        {"com.discordapp.Discord", "Discord"},
        {"skypeforlinux", "Skype"},
        {"com.skype.Client", "Skype"},
        {"skype", "Skype"},
        {"teams", "Microsoft Teams"},
        {"teams-for-linux", "Microsoft Teams"},
        {"com.github.IsmaelMartinez.teams_for_linux", "Microsoft Teams"},
        {"webex", "Webex"},
        {"zoom", std::nullopt},
        {"us.zoom.ZoomX", std::nullopt},
        {"Slack", std::nullopt},
        {"slack-desktop", std::nullopt},
        {"org.example.Zoom", std::nullopt},
    };
    for (const Case& c : cases) {
        fakes::workspace().apps = {app(c.id)};
        EXPECT_EQ(recognition::detectNativeMeeting(), c.expected) << c.id;
    }
    // Applications stay the outer loop.
    fakes::workspace().apps = {app("slack"), app("us.zoom.xos")};
    EXPECT_EQ(recognition::detectNativeMeeting(), "Slack");
}

TEST(NativeApps, ListsTheApplicationsAfreshOnEveryCall) {
    fakes::workspace().apps = {app("us.zoom.xos")};
    const int before = fakes::workspace().listings;
    EXPECT_EQ(recognition::detectNativeMeeting(), "Zoom");
    fakes::workspace().apps = {};
    EXPECT_EQ(recognition::detectNativeMeeting(), std::nullopt);
    EXPECT_EQ(fakes::workspace().listings - before, 2);
}

}  // namespace

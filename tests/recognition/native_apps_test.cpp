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

// Who records decides which running meeting application counts.
TEST(NativeApps, TheApplicationThatRecordsCounts) {
    using platform::ProcessApplication;
    using platform::Recording;
    const RunningApplication slack = app("com.tinyspeck.slackmacgap", "Slack");
    const RunningApplication zoom = app("us.zoom.xos", "Zoom");
    const RunningApplication reader = app(std::nullopt, "recorder");
    fakes::workspace().processes = {
        {1, ProcessApplication{app(std::nullopt, "init"), std::nullopt}},
        {100, ProcessApplication{slack, 1}},
        {101, ProcessApplication{app(std::nullopt, "slack-helper"), 100}},
        {102, ProcessApplication{app(std::nullopt, "audio-service"), 101}},
        {200, ProcessApplication{app(std::nullopt, "parecord"), 300}},
        {300, ProcessApplication{reader, 1}},
        {400, ProcessApplication{zoom, 1}},
        // A loop that reused pids could make: the walk still ends.
        {500, ProcessApplication{app(std::nullopt, "a"), 501}},
        {501, ProcessApplication{app(std::nullopt, "b"), 500}},
    };
    const Recording unknown{};
    auto byPid = [](std::int32_t pid) { return Recording{pid, std::nullopt}; };
    auto byId = [](std::string id) { return Recording{std::nullopt, std::move(id)}; };
    struct Case {
        const char* what;
        std::vector<RunningApplication> running;
        std::vector<Recording> recordings;
        MeetingLabel expected;
    };
    const std::vector<Case> cases = {
        {"the reader records beside a running Slack", {slack}, {byPid(200)}, std::nullopt},
        {"Slack's helper's helper records", {slack}, {byPid(102)}, "Slack"},
        {"Slack itself records", {slack}, {byPid(100)}, "Slack"},
        {"someone unknown records", {slack}, {unknown}, "Slack"},
        {"unknown beside the reader", {slack}, {byPid(200), unknown}, "Slack"},
        {"a sandbox's id", {app("com.slack.Slack")}, {byId("com.slack.Slack")}, "Slack"},
        {"a bundle id that is no meeting application", {slack}, {byId("com.apple.Dictation")},
         std::nullopt},
        {"an id that is none, with a pid that is", {slack}, {Recording{101, "org.example"}},
         "Slack"},
        {"the reader and Zoom record", {slack, zoom}, {byPid(200), byPid(400)}, "Zoom"},
        {"both record: the platform's order", {slack, zoom}, {byPid(400), byPid(101)}, "Slack"},
        {"both record, the other order", {zoom, slack}, {byPid(101), byPid(400)}, "Zoom"},
        {"Zoom records but is not among the running", {slack}, {byPid(400)}, std::nullopt},
        {"nobody records", {slack}, {}, std::nullopt},
        {"a recording process that is gone", {slack}, {byPid(999)}, std::nullopt},
        {"a parent loop", {slack}, {byPid(500)}, std::nullopt},
        {"no meeting application runs", {reader}, {unknown, byPid(101)}, std::nullopt},
    };
    for (const Case& c : cases) {
        fakes::workspace().apps = c.running;
        EXPECT_EQ(recognition::detectNativeMeeting(c.recordings), c.expected) << c.what;
    }

    // Processes are looked up only while attribution can change the answer.
    fakes::workspace().processLookups = 0;
    fakes::workspace().apps = {reader};
    recognition::detectNativeMeeting({byPid(101)});
    fakes::workspace().apps = {slack};
    recognition::detectNativeMeeting({byPid(101), unknown});
    EXPECT_EQ(fakes::workspace().processLookups, 0);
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

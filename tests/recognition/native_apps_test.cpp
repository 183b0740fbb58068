// The native meeting application matcher over listings and recordings the test makes.
#include "recognition/native_apps.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::ProcessApplication;
using platform::Recording;
using platform::RunningApplication;
using recognition::MeetingLabel;

RunningApplication app(std::optional<std::string> bundle, std::optional<std::string> name = "App") {
    return RunningApplication{std::move(name), std::move(bundle)};
}

std::shared_ptr<const platform::Listing> listing(std::vector<RunningApplication> apps) {
    return platform::sameOrNewer(nullptr, std::move(apps));
}

// Processes by pid, for the walk from a recording process up its ancestors, and the lookups made.
struct Processes {
    std::map<std::int32_t, ProcessApplication> byPid;
    int lookups = 0;

    recognition::ProcessLookup lookUp() {
        return [this](std::int32_t pid) -> std::optional<ProcessApplication> {
            ++lookups;
            const auto found = byPid.find(pid);
            if (found == byPid.end()) return std::nullopt;
            return found->second;
        };
    }
};

// The label for these running applications while someone unknown records.
MeetingLabel detect(std::vector<RunningApplication> apps) {
    Processes none;
    return recognition::detectNativeMeeting(listing(std::move(apps)), {Recording{}}, none.lookUp());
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
    for (const Case& c : cases) EXPECT_EQ(detect(c.apps), c.expected) << c.what;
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
    for (const Case& c : cases) EXPECT_EQ(detect({app(c.id)}), c.expected) << c.id;
    // Applications stay the outer loop.
    EXPECT_EQ(detect({app("slack"), app("us.zoom.xos")}), "Slack");
}

// Who records decides which running meeting application counts.
TEST(NativeApps, TheApplicationThatRecordsCounts) {
    const RunningApplication slack = app("com.tinyspeck.slackmacgap", "Slack");
    const RunningApplication zoom = app("us.zoom.xos", "Zoom");
    const RunningApplication reader = app(std::nullopt, "recorder");
    Processes processes;
    processes.byPid = {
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
        {"a bundle id that is no meeting application",
         {slack},
         {byId("com.apple.Dictation")},
         std::nullopt},
        {"an id that is none, with a pid that is",
         {slack},
         {Recording{101, "org.example"}},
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
        EXPECT_EQ(
            recognition::detectNativeMeeting(listing(c.running), c.recordings, processes.lookUp()),
            c.expected)
            << c.what;
    }

    // Processes are looked up only while attribution can change the answer.
    processes.lookups = 0;
    recognition::detectNativeMeeting(listing({reader}), {byPid(101)}, processes.lookUp());
    recognition::detectNativeMeeting(listing({slack}), {byPid(101), unknown}, processes.lookUp());
    EXPECT_EQ(processes.lookups, 0);
}

// What is worked out from a listing is kept for that listing alone, even for another of the same
// version.
TEST(NativeApps, EachListingIsReadAfresh) {
    const auto zoom = listing({app("us.zoom.xos")});
    const auto nothing = listing({});
    ASSERT_EQ(zoom->version, nothing->version);
    Processes none;
    EXPECT_EQ(recognition::detectNativeMeeting(zoom, {Recording{}}, none.lookUp()), "Zoom");
    EXPECT_EQ(recognition::detectNativeMeeting(nothing, {Recording{}}, none.lookUp()),
              std::nullopt);
    EXPECT_EQ(recognition::detectNativeMeeting(zoom, {Recording{}}, none.lookUp()), "Zoom");
}

}  // namespace

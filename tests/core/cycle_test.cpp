// The detection cycle against fake observations: decisions, transitions and the event line.
#include "core/cycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "fakes/observations_fake.h"
#include "support/output_capture.h"

namespace {

using recognition::MeetingLabel;
using recognition::TabInfo;

const TabInfo zoomTab{"https://us02web.zoom.us/j/85512345678?pwd=abc", "Zoom"};
const TabInfo teamsTab{"https://teams.microsoft.com/l/meetup-join/19%3ameeting_x@thread.v2/0", ""};
const TabInfo plainTab{"https://github.com/", "GitHub"};

struct Seen {
    bool mic = false;
    std::vector<TabInfo> tabs;
    MeetingLabel native;
};

struct Line {
    std::string event;
    bool detected;
    std::string app;
    std::string method;
    bool micActive;
};

struct State {
    bool detected;
    std::string app;
};

class Cycle : public ::testing::Test {
protected:
    void SetUp() override { remember({false, ""}); }

    static void remember(const State& state) {
        core::lastDetected = state.detected;
        core::lastApp = state.app;
    }

    // One cycle with these observations; what it wrote to standard output.
    std::string run(const Seen& seen) {
        auto& fake = fakes::observations();
        fake.micActive = seen.mic;
        fake.tabs = seen.tabs;
        fake.nativeLabel = seen.native;
        fake.recordings = {platform::Recording{4242, std::nullopt}};
        fake.calls.clear();
        core::evaluate();
        // Who records is asked only while the microphone is in use, and goes to the matcher as it
        // came; otherwise the matcher hears of no recording.
        const std::vector<std::string> calls =
            seen.mic ? std::vector<std::string>{"mic", "recordings", "tabs", "native"}
                     : std::vector<std::string>{"mic", "tabs", "native"};
        EXPECT_EQ(fake.calls, calls)
            << "every observation, in order, with the default input device";
        EXPECT_EQ(fake.recordingsMatched.size(), seen.mic ? 1u : 0u);
        if (seen.mic && !fake.recordingsMatched.empty()) {
            EXPECT_EQ(fake.recordingsMatched.front().pid, 4242);
        }
        return capture_.take();
    }

    support::OutputCapture capture_;
};

// A written line is one compact JSON object with exactly the five keys, then one line feed.
void expectLine(const std::string& written, const Line& line) {
    ASSERT_FALSE(written.empty()) << "expected a line";
    ASSERT_EQ(written.back(), '\n');
    const std::string body = written.substr(0, written.size() - 1);
    EXPECT_EQ(body.find('\n'), std::string::npos);
    const auto json = nlohmann::ordered_json::parse(body);
    EXPECT_EQ(json.dump(), body) << "compact form";
    std::set<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"event", "detected", "app", "method", "micActive"}));
    EXPECT_EQ(json.at("event"), line.event);
    EXPECT_TRUE(json.at("detected").is_boolean());
    EXPECT_EQ(json.at("detected"), line.detected);
    EXPECT_EQ(json.at("app"), line.app);
    EXPECT_EQ(json.at("method"), line.method);
    EXPECT_TRUE(json.at("micActive").is_boolean());
    EXPECT_EQ(json.at("micActive"), line.micActive);
}

TEST_F(Cycle, Transitions) {
    struct Row {
        const char* what;
        State before;
        Seen seen;
        std::optional<Line> line;
        State after;
    };
    const State none{false, ""};
    const State inZoom{true, "Zoom"};
    const std::vector<Row> rows = {
        {"no meeting stays quiet", none, {false, {plainTab}, std::nullopt}, std::nullopt, none},
        {"native app with idle mic is no meeting", none, {false, {}, "Zoom"}, std::nullopt, none},
        {"tab meeting starts",
         none,
         {false, {plainTab, zoomTab}, std::nullopt},
         Line{"meeting_start", true, "Zoom", "url", false},
         inZoom},
        {"native app with mic in use starts",
         none,
         {true, {}, "Zoom"},
         Line{"meeting_start", true, "Zoom", "native+mic", true},
         inZoom},
        {"a tab wins over native app and mic",
         none,
         {true, {teamsTab}, "Zoom"},
         Line{"meeting_start", true, "Microsoft Teams", "url", true},
         {true, "Microsoft Teams"}},
        {"same label, tab to native: method is not compared",
         inZoom,
         {true, {}, "Zoom"},
         std::nullopt,
         inZoom},
        {"same label, native to tab", inZoom, {false, {zoomTab}, "Zoom"}, std::nullopt, inZoom},
        {"mic turns on during a tab meeting",
         inZoom,
         {true, {zoomTab}, std::nullopt},
         std::nullopt,
         inZoom},
        {"label changes without an end",
         inZoom,
         {false, {teamsTab}, std::nullopt},
         Line{"meeting_start", true, "Microsoft Teams", "url", false},
         {true, "Microsoft Teams"}},
        {"meeting ends",
         inZoom,
         {false, {}, std::nullopt},
         Line{"meeting_end", false, "Zoom", "", false},
         none},
        {"meeting ends while mic keeps running",
         inZoom,
         {true, {plainTab}, std::nullopt},
         Line{"meeting_end", false, "Zoom", "", true},
         none},
        {"native app stays but mic stops",
         inZoom,
         {false, {}, "Zoom"},
         Line{"meeting_end", false, "Zoom", "", false},
         none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        remember(row.before);
        const std::string written = run(row.seen);
        if (row.line) {
            expectLine(written, *row.line);
        } else {
            EXPECT_EQ(written, "");
        }
        EXPECT_EQ(core::lastDetected, row.after.detected);
        EXPECT_EQ(core::lastApp, row.after.app);
        EXPECT_EQ(run(row.seen), "") << "the same decision again writes nothing";
    }
}

TEST_F(Cycle, MeetingAtFirstCycleThenEndThenQuiet) {
    expectLine(run({false, {zoomTab}, std::nullopt}),
               {"meeting_start", true, "Zoom", "url", false});
    EXPECT_EQ(run({true, {}, "Zoom"}), "");
    expectLine(run({false, {}, "Zoom"}), {"meeting_end", false, "Zoom", "", false});
    EXPECT_EQ(run({false, {}, "Zoom"}), "");
}

// A browser whose process records (the recording's pid is 4242) is in the call of the meeting tab
// it showed, while the user looks at another; once it stops recording, the page left on screen is
// no call.
TEST_F(Cycle, ABrowserThatRecordsIsInTheCallOfTheMeetingTabItShowed) {
    const recognition::BrowserTab meet{{"https://meet.google.com/abc-defg-hij", ""}, true, "1"};
    const recognition::BrowserTab docs{{"https://github.com/", ""}, false, "2"};
    auto& fake = fakes::observations();
    fake.browsers = {recognition::BrowserTabs{"profile", 4242, std::nullopt, {meet, docs}}};
    expectLine(run({true, {}, std::nullopt}), {"meeting_start", true, "Google Meet", "url", true});
    fake.browsers.front().tabs[0].shown = false;
    fake.browsers.front().tabs[1].shown = true;
    EXPECT_EQ(run({true, {}, std::nullopt}), "") << "another tab looked at";
    expectLine(run({false, {}, std::nullopt}), {"meeting_end", false, "Google Meet", "", false});
    fake.browsers.front().tabs[0].shown = true;
    fake.browsers.front().tabs[1].shown = false;
    EXPECT_EQ(run({false, {}, std::nullopt}), "") << "the page left on screen is no call";
    fake.browsers.clear();
}

// An output that cannot take the line now, as a full disk: the state is not taken as reported,
// and the next cycle reports it once the output takes lines again.
TEST_F(Cycle, AStateIsReportedOnlyOnceItsLineIsOut) {
    const int capture = dup(STDOUT_FILENO);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    dup2(full, STDOUT_FILENO);
    run({false, {zoomTab}, std::nullopt});
    run({false, {zoomTab}, std::nullopt});
    dup2(capture, STDOUT_FILENO);
    close(full);
    close(capture);
    EXPECT_FALSE(core::lastDetected);
    expectLine(run({false, {zoomTab}, std::nullopt}),
               {"meeting_start", true, "Zoom", "url", false});
    EXPECT_TRUE(core::lastDetected);
}

// A label the writer cannot encode is not reported, and the change is remembered all the same.
TEST_F(Cycle, UnserialisableLineWritesNothing) {
    static constexpr char broken[] = "Zo\xffom";
    EXPECT_EQ(run({true, {}, MeetingLabel(broken)}), "");
    EXPECT_TRUE(core::lastDetected);
    EXPECT_EQ(core::lastApp, broken);
    EXPECT_EQ(run({true, {}, MeetingLabel(broken)}), "");
    expectLine(run({true, {zoomTab}, std::nullopt}), {"meeting_start", true, "Zoom", "url", true});
}

}  // namespace

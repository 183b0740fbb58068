// The detection cycle and its event line.
#include "core/cycle.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "audio/mic.h"
#include "core/explanation.h"
#include "platform/output.h"
#include "platform/text.h"
#include "platform/workspace.h"
#include "recognition/browser_calls.h"
#include "recognition/native_apps.h"
#include "recognition/tab_classifier.h"
#include "tabs/tab_collection.h"

namespace core {

bool lastDetected = false;
std::string lastApp;
bool explaining = false;

namespace {

using recognition::MeetingLabel;

// What each browser's calls have left behind: only the cycle reads and writes it.
recognition::BrowserCalls browserCalls;

struct Decision {
    bool detected;
    std::string_view app;
    std::string_view method;
};

// A tab showing a meeting settles it whatever else is seen; a native application counts only while
// the microphone is in use.
Decision decide(const MeetingLabel& urlLabel, const MeetingLabel& nativeLabel, bool micActive) {
    if (urlLabel) return {true, *urlLabel, "url"};
    if (nativeLabel && micActive) return {true, *nativeLabel, "native+mic"};
    return {false, {}, {}};
}

enum class Outcome { written, refused, notNow };

// The strict writer refuses text that is not UTF-8, so whatever it returns is a valid line; when it
// refuses, the change goes unreported rather than reported wrongly. When explaining, what decided
// the event is said on standard error first.
Outcome writeEvent(const Event& event) {
    std::string line;
    try {
        const nlohmann::ordered_json record = {
            {"event", event.detected ? "meeting_start" : "meeting_end"},
            {"detected", event.detected},
            {"app", event.app},
            {"method", event.method},
            {"micActive", event.micActive},
        };
        line = record.dump();
    } catch (const nlohmann::json::exception&) {
        return Outcome::refused;
    }
    line.push_back('\n');
    if (explaining) platform::writeNote(explanation(event));
    return platform::writeLine(line) ? Outcome::written : Outcome::notNow;
}

}  // namespace

void evaluate() {
    // The microphone first, and who records from it with it: the tab scripts may take seconds.
    // While nobody records, no application counts, and nobody is asked who.
    const bool micActive = audio::isMicActive();
    const std::vector<platform::Recording> recordings =
        micActive ? audio::currentRecordings() : std::vector<platform::Recording>{};
    // Without a recording no native application counts, and a browser is known by its command or
    // its sandbox: the names that launchers and desktop entries give wait while the microphone is
    // idle.
    platform::namesMayWait(!micActive);
    // A browser that records is asked for every tab, since its call goes on whichever is shown;
    // what its recordings are named is learnt with whether it records.
    std::map<std::string, std::vector<std::string>> titles;
    const auto records = [&](const recognition::BrowserTabs& browser) {
        return !recordings.empty() &&
               recognition::recordsFrom(browser, recordings, platform::processApplication,
                                        &titles[browser.key]);
    };
    std::vector<recognition::BrowserTabs> browsers = tabs::getAllActiveTabs(records);
    for (recognition::BrowserTabs& browser : browsers) {
        if (browser.records) browser.recordedTitles = std::move(titles[browser.key]);
    }
    std::vector<recognition::Counted> why;
    const std::vector<recognition::TabInfo> shown =
        recognition::tabsThatCount(browsers, browserCalls, &why);
    std::size_t decidingTab = 0;
    recognition::NativeFinding decidingApp;
    const MeetingLabel urlLabel = recognition::detectMeetingFromTabs(shown, &decidingTab);
    const MeetingLabel nativeLabel = recognition::detectNativeMeeting(
        platform::listing(), recordings, platform::processApplication, &decidingApp);
    const Decision decision = decide(urlLabel, nativeLabel, micActive);

    // Method and microphone state are reported but are no change of their own.
    if (decision.detected == lastDetected && platform::equals(decision.app, lastApp)) return;

    Event event{decision.detected, decision.detected ? decision.app : std::string_view(lastApp),
                decision.method, micActive};
    if (decision.method == "url") {
        event.tab = &shown[decidingTab];
        event.why = why[decidingTab];
    }
    if (decision.method == "native+mic") event.native = &decidingApp;
    // A state counts as reported once its line is out; one the output could not take now is
    // reported by a later cycle, as whatever the state is then.
    if (writeEvent(event) == Outcome::notNow) return;
    lastDetected = decision.detected;
    lastApp.assign(decision.app);
}

}  // namespace core

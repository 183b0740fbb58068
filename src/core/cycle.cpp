// The detection cycle and its event line.
#include "core/cycle.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "audio/mic.h"
#include "platform/text.h"
#include "recognition/native_apps.h"
#include "recognition/tab_classifier.h"
#include "tabs/tab_collection.h"

namespace core {

bool lastDetected = false;
std::string lastApp;

namespace {

using recognition::MeetingLabel;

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

// The strict writer refuses text that is not UTF-8, so whatever it returns is a valid line; when it
// refuses, the change goes unreported rather than reported wrongly.
void writeEvent(bool detected, std::string_view app, std::string_view method, bool micActive) {
    std::string line;
    try {
        const nlohmann::ordered_json record = {
            {"event", detected ? "meeting_start" : "meeting_end"},
            {"detected", detected},
            {"app", app},
            {"method", method},
            {"micActive", micActive},
        };
        line = record.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void evaluate() {
    // The microphone first, and who records from it with it: the tab scripts may take seconds.
    // While nobody records, no application counts, and nobody is asked who.
    const bool micActive = audio::isMicActive();
    const std::vector<platform::Recording> recordings =
        micActive ? audio::currentRecordings() : std::vector<platform::Recording>{};
    const MeetingLabel urlLabel = recognition::detectMeetingFromTabs(tabs::getAllActiveTabs());
    const MeetingLabel nativeLabel = recognition::detectNativeMeeting(recordings);
    const Decision decision = decide(urlLabel, nativeLabel, micActive);

    // Method and microphone state are reported but are no change of their own.
    if (decision.detected == lastDetected && platform::equals(decision.app, lastApp)) return;

    const std::string previous = std::move(lastApp);
    lastDetected = decision.detected;
    lastApp.assign(decision.app);
    writeEvent(decision.detected, decision.detected ? decision.app : std::string_view(previous),
               decision.method, micActive);
}

}  // namespace core

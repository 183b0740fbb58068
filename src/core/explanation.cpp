// Why an event line was written, in words.
#include "core/explanation.h"

namespace core {
namespace {

// Bytes that a terminal would act on become '?'; the rest, UTF-8 included, stands as it is.
void appendPrintable(std::string& line, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        line.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
    }
}

void appendRecording(std::string& line, const platform::Recording& recording) {
    if (platform::isUnknown(recording)) {
        line += "something records from the microphone, and the system cannot say what";
        return;
    }
    line += "recorded by";
    if (recording.pid) line += " process " + std::to_string(*recording.pid);
    if (recording.appId) {
        line += " of ";
        appendPrintable(line, *recording.appId);
    }
}

void appendSource(std::string& line, const recognition::TabInfo& tab) {
    appendPrintable(line, tab.source.empty() ? "a browser" : tab.source);
}

// Why a tab is in its browser's call.
std::string_view callReason(recognition::Counted why) {
    switch (why) {
        case recognition::Counted::shownAtStart:
            return ", shown when its browser began to record";
        case recognition::Counted::shownInCall:
            return ", shown while its browser records";
        case recognition::Counted::namedByRecording:
            return ", whose title its browser records under";
        case recognition::Counted::selected:
        case recognition::Counted::recordingTitle:
            break;
    }
    return "";
}

}  // namespace

std::string_view hostOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto user = rest.rfind('@'); user != std::string_view::npos)
        rest = rest.substr(user + 1);
    // A port follows the last colon, unless that colon is inside an IPv6 address's brackets.
    if (const auto port = rest.rfind(':');
        port != std::string_view::npos && rest.find(']', port) == std::string_view::npos)
        rest = rest.substr(0, port);
    return rest;
}

std::string explanation(const Event& event) {
    std::string line = "meeting-monitor: ";
    line += event.detected ? "meeting_start" : "meeting_end";
    line += " \"";
    appendPrintable(line, event.app);
    line += "\": ";
    if (event.tab && event.why == recognition::Counted::recordingTitle) {
        line += "the browser in ";
        appendSource(line, *event.tab);
        line += " records from \"";
        appendPrintable(line, event.tab->title);
        line += "\"";
    } else if (event.tab) {
        line += "a tab at ";
        appendPrintable(line, hostOf(event.tab->url));
        line += " in ";
        appendSource(line, *event.tab);
        line += callReason(event.why);
    } else if (event.native) {
        const platform::RunningApplication& app = event.native->app;
        line += "the application ";
        appendPrintable(line, app.bundleIdentifier.value_or("?"));
        if (app.pid) line += " (process " + std::to_string(*app.pid) + ")";
        line += " runs, ";
        appendRecording(line, event.native->recording);
    } else {
        line += "no tab shows a meeting, and no meeting application records";
        line += event.micActive ? " (the microphone is in use)" : " (the microphone is idle)";
    }
    if (line.size() > explanationLimit - 1) {
        // Cut on a character's first byte, so that what is left stays UTF-8.
        std::size_t cut = explanationLimit - 4;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
        line += "...";
    }
    line.push_back('\n');
    return line;
}

}  // namespace core

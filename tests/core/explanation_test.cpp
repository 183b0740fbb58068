// The explanation line: what it names, and that it stays one printable line of bounded length.
#include "core/explanation.h"

#include <gtest/gtest.h>

namespace {

TEST(Explanation, HostOfAUrl) {
    struct Case {
        const char* url;
        const char* host;
    };
    for (const Case& c : {
             Case{"https://meet.google.com/abc-defg-hij", "meet.google.com"},
             Case{"https://user:secret@us02web.zoom.us:443/j/1?pwd=x", "us02web.zoom.us"},
             Case{"https://teams.microsoft.com#/l/meetup-join", "teams.microsoft.com"},
             Case{"http://[2001:db8::1]:8080/room", "[2001:db8::1]"},
             Case{"http://[2001:db8::1]/room", "[2001:db8::1]"},
             Case{"about:blank", ""},
             Case{"", ""},
         }) {
        EXPECT_EQ(core::hostOf(c.url), c.host) << c.url;
    }
}

// A tab's source and a process's application id come from outside: a line feed or an escape in
// them must not make a second line or reach the terminal as a control, and a path of any length
// leaves one line of bounded size, cut on a character.
TEST(Explanation, StaysOnePrintableLineOfBoundedLength) {
    recognition::TabInfo tab{"https://meet.google.com/abc", "", "/home/u/\n\x1b[2Jprofile"};
    core::Event event{true, "Google Meet", "url", false, &tab, nullptr};
    EXPECT_EQ(core::explanation(event),
              "meeting-monitor: meeting_start \"Google Meet\": a tab at meet.google.com in "
              "/home/u/??[2Jprofile\n");

    for (std::size_t length : {core::explanationLimit - 80, core::explanationLimit, 100000ul}) {
        std::string source;
        while (source.size() < length) source += "\xc3\xa9";  // é, two bytes
        tab.source = source;
        const std::string line = core::explanation(event);
        EXPECT_LE(line.size(), core::explanationLimit) << length;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << length;
        // Cut between characters: no lone lead byte before the ellipsis.
        const std::size_t dots = line.rfind("...");
        if (dots != std::string::npos && dots + 4 == line.size()) {
            EXPECT_NE(static_cast<unsigned char>(line[dots - 1]), 0xc3) << length;
        }
    }
}

// A tab in a call says why it is the call's; a stream's title is the browser's to choose, and is
// printed as safely as a source.
TEST(Explanation, SaysWhyATabIsInItsBrowsersCall) {
    using recognition::Counted;
    const recognition::TabInfo tab{"https://teams.live.com/meet/1", "", "Chromium"};
    const recognition::TabInfo title{"", "Meet - abc\x1b[2J", "/home/u/ff"};
    struct Case {
        const recognition::TabInfo& tab;
        Counted why;
        const char* said;
    };
    const std::vector<Case> cases = {
        {tab, Counted::selected, "a tab at teams.live.com in Chromium"},
        {tab, Counted::shownAtStart,
         "a tab at teams.live.com in Chromium, shown when its browser began to record"},
        {tab, Counted::shownInCall,
         "a tab at teams.live.com in Chromium, shown while its browser records"},
        {tab, Counted::namedByRecording,
         "a tab at teams.live.com in Chromium, whose title its browser records under"},
        {title, Counted::recordingTitle,
         "the browser in /home/u/ff records from \"Meet - abc?[2J\""},
    };
    for (const Case& c : cases) {
        core::Event event{true, "Microsoft Teams", "url", true, &c.tab, nullptr, c.why};
        EXPECT_EQ(
            core::explanation(event),
            std::string("meeting-monitor: meeting_start \"Microsoft Teams\": ") + c.said + "\n");
    }
}

TEST(Explanation, NamesTheApplicationAndTheRecording) {
    recognition::NativeFinding known{{"Zoom", "us.zoom.Zoom", 41}, {42, "us.zoom.Zoom"}};
    recognition::NativeFinding unknown{{"Zoom", "us.zoom.Zoom", std::nullopt}, {}};
    core::Event event{true, "Zoom", "native+mic", true, nullptr, &known};
    EXPECT_EQ(core::explanation(event),
              "meeting-monitor: meeting_start \"Zoom\": the application us.zoom.Zoom (process 41) "
              "runs, recorded by process 42 of us.zoom.Zoom\n");
    event.native = &unknown;
    EXPECT_EQ(core::explanation(event),
              "meeting-monitor: meeting_start \"Zoom\": the application us.zoom.Zoom runs, "
              "something records from the microphone, and the system cannot say what\n");
}

}  // namespace

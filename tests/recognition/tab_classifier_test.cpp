// The tab classifier over one table of real-looking tabs.
#include "recognition/tab_classifier.h"

#include <gtest/gtest.h>

namespace {

using recognition::MeetingLabel;
using recognition::TabInfo;

struct Case {
    const char* what;
    std::vector<TabInfo> tabs;
    MeetingLabel expected;
};

TabInfo tab(std::string url, std::string title = "") {
    return TabInfo{std::move(url), std::move(title)};
}

const std::string bluejeans22 = "https://bluejeans.com/";  // 22 characters

TEST(TabClassifier, Rules) {
    const std::vector<Case> cases = {
        {"empty list", {}, std::nullopt},
        {"nothing matches, every tab tried",
         {tab("https://github.com/", "GitHub"),
          tab("https://www.google.com/search?q=zoom+meeting")},
         std::nullopt},

        {"Teams meetup-join",
         {tab("https://teams.microsoft.com/l/meetup-join/19%3ameeting_NjM4@thread.v2/0")},
         "Microsoft Teams"},
        {"Teams personal meet link",
         {tab("https://teams.live.com/meet/9381234567890")},
         "Microsoft Teams"},
        {"Teams calling",
         {tab("https://teams.microsoft.com/v2/calling/19:abc")},
         "Microsoft Teams"},
        {"Teams pre-join",
         {tab("https://teams.microsoft.com/v2/?pre-join-calling=1")},
         "Microsoft Teams"},
        {"Teams on the cloud domain",
         {tab("https://teams.cloud.microsoft/meet/3571234567890?p=AbCdEf")},
         "Microsoft Teams"},
        {"Teams on the cloud domain, joining",
         {tab("https://teams.cloud.microsoft/l/meetup-join/19%3ameeting_NjM4@thread.v2/0")},
         "Microsoft Teams"},
        {"Teams on the cloud domain, chat",
         {tab("https://teams.cloud.microsoft/v2/", "Chat | Microsoft Teams")},
         std::nullopt},
        {"Teams host without a path marker",
         {tab("https://teams.microsoft.com/v2/", "Chat | Microsoft Teams")},
         std::nullopt},
        {"Teams beats Webex in one URL",
         {tab("https://teams.microsoft.com/l/x?next=https://acme.webex.com/meet/jdoe")},
         "Microsoft Teams"},

        {"Meet code",
         {tab("https://meet.google.com/abc-defg-hij", "Meet - abc-defg-hij")},
         "Google Meet"},
        {"Meet code with query",
         {tab("https://meet.google.com/abc-defg-hij?authuser=0")},
         "Google Meet"},
        {"Meet code with more letters",
         {tab("https://meet.google.com/abc-defg-hijk")},
         "Google Meet"},
        {"Meet code with a path after it",
         {tab("https://meet.google.com/abc-defg-hij/x")},
         "Google Meet"},
        {"Meet code in capitals", {tab("HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ")}, "Google Meet"},
        {"Meet over http", {tab("http://meet.google.com/abc-defg-hij")}, "Google Meet"},
        {"Meet without a scheme keeps its host",
         {tab("meet.google.com/abc-defg-hij")},
         std::nullopt},
        {"Meet host not followed by a slash",
         {tab("/abc-defg-hij?from=meet.google.com")},
         std::nullopt},
        {"Meet bare host", {tab("https://meet.google.com/", "Google Meet")}, std::nullopt},
        {"Meet landing page",
         {tab("https://meet.google.com/landing", "Google Meet")},
         std::nullopt},
        {"Meet landing page, title marker",
         {tab("https://meet.google.com/landing", "Meet - abc-defg-hij")},
         "Google Meet"},
        {"Meet looked up by name",
         {tab("https://meet.google.com/lookup/weekly-sync?authuser=0", "Meet - weekly-sync")},
         "Google Meet"},
        {"Meet looked up by name, before its title says anything",
         {tab("https://meet.google.com/lookup/weekly-sync")},
         "Google Meet"},
        {"Meet lookup with no name",
         {tab("https://meet.google.com/lookup/", "Google Meet")},
         std::nullopt},
        {"Meet lookup left",
         {tab("https://meet.google.com/lookup/weekly-sync", "You left")},
         std::nullopt},
        {"Meet code with a digit", {tab("https://meet.google.com/ab1-defg-hij")}, std::nullopt},
        {"Meet left, any case",
         {tab("https://meet.google.com/abc-defg-hij", "You Left The Meeting")},
         std::nullopt},
        {"Meet call ended",
         {tab("https://meet.google.com/abc-defg-hij?authuser=1", "CALL ENDED")},
         std::nullopt},
        {"Meet meeting ended",
         {tab("https://meet.google.com/abc-defg-hij", "Meeting ended")},
         std::nullopt},
        {"Meet return to home",
         {tab("https://meet.google.com/abc-defg-hij", "Return to home screen")},
         std::nullopt},
        {"Meet call ended but title marker",
         {tab("https://meet.google.com/abc-defg-hij", "Meet - abc-defg-hij \xc2\xb7 Call ended")},
         "Google Meet"},

        {"Zoom join in capitals", {tab("HTTPS://US02WEB.ZOOM.US/J/85512345678?PWD=AbC")}, "Zoom"},
        {"Zoom web client", {tab("https://app.zoom.us/wc/85512345678/join?fromPWA=1")}, "Zoom"},
        {"Zoom home page", {tab("https://zoom.us/", "Zoom")}, std::nullopt},
        {"Zoom personal room", {tab("https://us05web.zoom.us/my/jdoe")}, "Zoom"},
        {"Zoom personal room, bare domain", {tab("https://zoom.us/my/jdoe?pwd=x")}, "Zoom"},
        {"Zoom pricing", {tab("https://zoom.us/pricing", "Plans & Pricing | Zoom")}, std::nullopt},
        {"Zoom sign-in", {tab("https://zoom.us/signin#/login", "Sign In | Zoom")}, std::nullopt},
        {"Zoom profile page", {tab("https://zoom.us/profile", "My Profile - Zoom")}, std::nullopt},
        {"Zoom for Government join",
         {tab("https://agency.zoomgov.com/j/1612345678?pwd=x")},
         "Zoom"},
        {"Zoom for Government web client",
         {tab("https://www.zoomgov.com/wc/1612345678/join")},
         "Zoom"},
        {"Zoom for Government home", {tab("https://www.zoomgov.com/", "ZoomGov")}, std::nullopt},
        {"Zoom for Government sign-in", {tab("https://www.zoomgov.com/signin")}, std::nullopt},
        {"Zoom join with non-ASCII query", {tab("HTTPS://ZOOM.US/J/1?N=J\xc3\x9cRGEN")}, "Zoom"},

        {"Webex meet", {tab("https://acme.webex.com/meet/jdoe")}, "Webex"},
        {"Webex join", {tab("https://acme.webex.com/join/jdoe")}, "Webex"},
        {"Webex dashboard",
         {tab("https://acme.webex.com/webappng/sites/acme/dashboard")},
         std::nullopt},

        {"Slack huddle", {tab("https://app.slack.com/huddle/T01234567/C01234567")}, "Slack Huddle"},
        {"Slack channel", {tab("https://app.slack.com/client/T01234567/C01234567")}, std::nullopt},

        {"GoTo short link", {tab("https://gotomeet.me/jdoe")}, "GoTo Meeting"},
        {"GoTo join", {tab("https://global.gotomeeting.com/join/123456789")}, "GoTo Meeting"},
        {"GoTo pricing", {tab("https://www.gotomeeting.com/pricing")}, std::nullopt},
        {"GoTo short domain inside a search query",
         {tab("https://www.google.com/search?q=gotomeet.me%2Fjdoe")},
         "GoTo Meeting"},

        {"RingCentral video", {tab("https://v.ringcentral.com/join/123456789")}, "RingCentral"},
        {"RingCentral video needs no join",
         {tab("https://v.ringcentral.com/conf/123456789")},
         "RingCentral"},
        {"RingCentral app join",
         {tab("https://app.ringcentral.com/join/1234567890")},
         "RingCentral"},
        {"RingCentral app messages", {tab("https://app.ringcentral.com/messages")}, std::nullopt},

        {"BlueJeans at 31 characters", {tab(bluejeans22 + "123456789")}, "BlueJeans"},
        {"BlueJeans at 30 characters", {tab(bluejeans22 + "12345678")}, std::nullopt},
        {"BlueJeans counts characters, not bytes",
         {tab(bluejeans22 + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                            "e\xcc\x81"
                            "e\xcc\x81"
                            "e\xcc\x81"
                            "e\xcc\x81")},
         std::nullopt},

        {"Chime meeting", {tab("https://app.chime.aws/meetings/1234567890")}, "Amazon Chime"},
        {"Chime start page", {tab("https://app.chime.aws/")}, std::nullopt},

        {"Whereby bare https", {tab("https://whereby.com/")}, std::nullopt},
        {"Whereby two-letter room", {tab("https://whereby.com/ab")}, "Whereby"},
        {"Whereby one-letter room", {tab("https://whereby.com/a")}, std::nullopt},
        {"Whereby bare http is kept whole", {tab("http://whereby.com/")}, "Whereby"},

        {"title Meet hyphen", {tab("https://example.com/", "Meet - abc-defg-hij")}, "Google Meet"},
        {"title Meet en dash",
         {tab("https://example.com/", "Meet \xe2\x80\x93 abc-defg-hij")},
         "Google Meet"},
        {"title lower-case meet",
         {tab("https://example.com/", "meet - abc-defg-hij")},
         std::nullopt},
        {"title Zoom Meeting", {tab("https://example.com/", "Zoom Meeting")}, "Zoom"},
        {"title in capitals", {tab("https://example.com/", "ZOOM MEETING")}, std::nullopt},
        {"both title markers",
         {tab("https://example.com/", "Zoom Meeting | Meet - x")},
         "Google Meet"},

        {"list order before rule order",
         {tab("https://us02web.zoom.us/j/85512345678"),
          tab("https://teams.live.com/meet/9381234567890")},
         "Zoom"},
        {"list order before rule order, swapped",
         {tab("https://teams.live.com/meet/9381234567890"),
          tab("https://us02web.zoom.us/j/85512345678")},
         "Microsoft Teams"},
        {"an earlier tab's title rule wins",
         {tab("https://example.com/", "Zoom Meeting"),
          tab("https://teams.live.com/meet/9381234567890")},
         "Zoom"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recognition::detectMeetingFromTabs(c.tabs), c.expected) << c.what;
    }
}

// The explanation names the tab that decided, which is the first one that shows a meeting.
TEST(TabClassifier, TheDecidingTabIsNamedByItsPlace) {
    const TabInfo none = tab("https://example.com/"), zoom = tab("https://zoom.us/j/85512345678");
    struct Place {
        std::vector<TabInfo> tabs;
        std::size_t decidedBy;
    };
    for (const Place& c : std::vector<Place>{
             {{zoom, none}, 0}, {{none, none, zoom, zoom}, 2}, {{none, none}, 2}, {{}, 0}}) {
        std::size_t decidedBy = 99;
        recognition::detectMeetingFromTabs(c.tabs, &decidedBy);
        EXPECT_EQ(decidedBy, c.decidedBy) << c.tabs.size() << " tabs";
    }
}

}  // namespace

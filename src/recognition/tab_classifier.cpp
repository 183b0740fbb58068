// The meeting services' hosts and the ordered rules that recognise their meeting tabs.
#include "recognition/tab_classifier.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace recognition {
namespace {

using namespace std::string_view_literals;

constexpr auto teamsWorkHost = "teams.microsoft.com"sv;
constexpr auto teamsPersonalHost = "teams.live.com"sv;
constexpr auto teamsCloudHost = "teams.cloud.microsoft"sv;
constexpr auto meetHost = "meet.google.com"sv;
constexpr auto zoomDomain = "zoom.us"sv;
constexpr auto zoomGovDomain = "zoomgov.com"sv;
constexpr auto webexDomain = "webex.com"sv;
constexpr auto slackAppHost = "app.slack.com"sv;
constexpr auto goToShortDomain = "gotomeet.me"sv;
constexpr auto goToMeetingDomain = "gotomeeting.com"sv;
constexpr auto ringCentralMeetingsHost = "v.ringcentral.com"sv;
constexpr auto ringCentralAppHost = "app.ringcentral.com"sv;
constexpr auto blueJeansDomain = "bluejeans.com"sv;
constexpr auto chimeAppHost = "app.chime.aws"sv;
constexpr auto wherebyDomain = "whereby.com"sv;

std::string join(std::string_view a, std::string_view b) {
    return std::string(a).append(b);
}

// A host immediately followed by a path is one needle, built once.
const std::string meetHostPath = join(meetHost, "/");
const std::string meetHostHttps = join("https://", meetHost);
const std::string meetHostHttp = join("http://", meetHost);
const std::string zoomJoinPath = join(zoomDomain, "/j/");
const std::string zoomWebClientPath = join(zoomDomain, "/wc/");
const std::string zoomPersonalPath = join(zoomDomain, "/my/");
const std::string zoomGovJoinPath = join(zoomGovDomain, "/j/");
const std::string zoomGovWebClientPath = join(zoomGovDomain, "/wc/");
const std::string wherebyRoomPath = join(wherebyDomain, "/");
const std::string wherebyHttps = join("https://", wherebyDomain);

constexpr std::array teamsMarkers = {"meetup-join"sv, "pre-join-calling"sv, "/meet/"sv,
                                     "/calling/"sv};
constexpr std::array meetExclusions = {"you left"sv, "meeting ended"sv, "call ended"sv,
                                       "return to home"sv};
// A meeting code, or a meeting's nickname looked up from a calendar or a link.
constexpr auto meetCodePattern = "^/(?:[a-z]{3}-[a-z]{4}-[a-z]{3}|lookup/[^/?#])"sv;

// url is the lower-cased URL, composed once, so that however many needles are looked for, it is
// normalised only once; title is the tab's title as the browser gave it.
struct Tab {
    const platform::ComposedText& url;
    const std::string& title;
};

bool has(const platform::ComposedText& url, std::string_view needle) {
    return platform::contains(url, needle);
}

bool isTeams(const Tab& t) {
    if (!has(t.url, teamsWorkHost) && !has(t.url, teamsPersonalHost) && !has(t.url, teamsCloudHost))
        return false;
    for (auto marker : teamsMarkers) {
        if (has(t.url, marker)) return true;
    }
    return false;
}

// The URL with its scheme and host taken off must begin with a meeting code such as /abc-defg-hij,
// or with /lookup/ and a name; the title is looked at only for a tab that passed that, since the
// call may already be over.
bool isMeetByCode(const Tab& t) {
    if (!has(t.url, meetHostPath)) return false;
    const std::string rest =
        platform::replaceAll(platform::replaceAll(t.url.text, meetHostHttps, ""), meetHostHttp, "");
    if (!platform::regexSearch(platform::split(rest, "?").front(), meetCodePattern)) return false;
    const platform::ComposedText title = platform::compose(platform::toLower(t.title));
    for (auto phrase : meetExclusions) {
        if (platform::contains(title, phrase)) return false;
    }
    return true;
}

// Join links, the web client and personal meeting rooms; the government cloud has its own domain.
bool isZoom(const Tab& t) {
    return has(t.url, zoomJoinPath) || has(t.url, zoomWebClientPath) ||
           has(t.url, zoomPersonalPath) || has(t.url, zoomGovJoinPath) ||
           has(t.url, zoomGovWebClientPath);
}

bool isWebex(const Tab& t) {
    return has(t.url, webexDomain) && (has(t.url, "/meet/") || has(t.url, "/join/"));
}

bool isSlackHuddle(const Tab& t) {
    return has(t.url, slackAppHost) && has(t.url, "/huddle/");
}

bool isGoTo(const Tab& t) {
    return has(t.url, goToShortDomain) || (has(t.url, goToMeetingDomain) && has(t.url, "/join/"));
}

bool isRingCentral(const Tab& t) {
    return has(t.url, ringCentralMeetingsHost) ||
           (has(t.url, ringCentralAppHost) && has(t.url, "/join/"));
}

// The bare site is short; a meeting link carries an id after it.
bool isBlueJeans(const Tab& t) {
    return has(t.url, blueJeansDomain) && platform::graphemeCount(t.url.text) > 30;
}

bool isChime(const Tab& t) {
    return has(t.url, chimeAppHost) && has(t.url, "/meetings/");
}

// Rooms are paths right under the domain: what is left after the https site must be more than "/x".
bool isWhereby(const Tab& t) {
    return has(t.url, wherebyRoomPath) &&
           platform::graphemeCount(platform::replaceAll(t.url.text, wherebyHttps, "")) > 2;
}

bool hasMeetTitle(const Tab& t) {
    return platform::contains(t.title, "Meet -") || platform::contains(t.title, "Meet \u2013");
}

bool hasZoomTitle(const Tab& t) {
    return platform::contains(t.title, "Zoom Meeting");
}

struct Rule {
    std::string_view label;
    bool (*holds)(const Tab&);
};

constexpr std::array rules = {
    Rule{"Microsoft Teams", isTeams},
    Rule{"Google Meet", isMeetByCode},
    Rule{"Zoom", isZoom},
    Rule{"Webex", isWebex},
    Rule{"Slack Huddle", isSlackHuddle},
    Rule{"GoTo Meeting", isGoTo},
    Rule{"RingCentral", isRingCentral},
    Rule{"BlueJeans", isBlueJeans},
    Rule{"Amazon Chime", isChime},
    Rule{"Whereby", isWhereby},
    Rule{"Google Meet", hasMeetTitle},
    Rule{"Zoom", hasZoomTitle},
};

struct Finding {
    MeetingLabel label;
    std::size_t tab = 0;
};

Finding classify(const std::vector<TabInfo>& tabs) {
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        // Lower-cased and composed once: every URL rule searches this one text.
        const platform::ComposedText url = platform::compose(platform::toLower(tabs[i].url));
        const Tab t{url, tabs[i].title};
        for (const Rule& rule : rules) {
            if (rule.holds(t)) return {rule.label, i};
        }
    }
    return {std::nullopt, tabs.size()};
}

}  // namespace

MeetingLabel detectMeetingFromTabs(const std::vector<TabInfo>& tabs, std::size_t* decidedBy) {
    // Most cycles see the very tabs of the one before; their answer is known, and comparing costs
    // far less than lower-casing, composing and searching again. Called on the main thread only.
    static std::vector<TabInfo> lastTabs;
    static Finding last;
    if (lastTabs.empty() || tabs != lastTabs) {
        lastTabs = tabs;
        last = classify(tabs);
    }
    if (decidedBy) *decidedBy = last.tab;
    return last.label;
}

}  // namespace recognition

// Writes the fuzzers' seed corpora with the tests' own format writers: for the target named, into
// the folder given.
#include <fstream>
#include <string>

#include "support/mozlz4_writer.h"
#include "support/snss_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string target = argv[1];
    const std::string folder = argv[2];
    auto save = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
    if (target == "firefox_session") {
        const std::string json =
            R"({"windows":[{"tabs":[{"entries":[{"url":"https://a/","title":"A","children":[]},)"
            R"({"url":"https://us02web.zoom.us/j/1","title":"Zoom"}],"index":2}],"selected":1,)"
            R"("_closedTabs":[]}],"_closedWindows":[],"version":["sessionrestore",1]})";
        save("session", support::mozLz4(json));
        save("literals", support::mozLz4Literals(json));
        save("json", json);
        return 0;
    }
    if (target == "local_state") {
        save("open", R"({"profile":{"info_cache":{"Default":{}},"last_active_profiles":)"
                     R"(["Default","Profile 1"]}})");
        save("none_open", R"({"profile":{"last_active_profiles":[]}})");
        save("no_list", R"({"browser":{"enabled_labs_experiments":[]}})");
        return 0;
    }
    if (target == "profiles_ini") {
        // The first byte cuts the seed into profiles.ini and installs.ini.
        const std::string profiles =
            "[Install4F96D1932A9F858E]\nDefault=abcd1234.default-esr\nLocked=1\n\n"
            "[Profile1]\nName=work\nIsRelative=0\nPath=/data/firefox/work\n\n"
            "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abcd1234.default-esr\n"
            "Default=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n";
        const std::string installs = "[4F96D1932A9F858E]\r\nDefault=abcd1234.default-esr\r\n";
        save("both", std::string(1, '\xe0') + profiles + installs);
        save("profiles_only", std::string(1, '\xff') + profiles);
        return 0;
    }
    if (target == "desktop_entry") {
        save(
            "entry",
            "[Desktop Entry]\nType=Application\nName=Zoom Workplace\nName[de]=Zoom\\sArbeitsplatz\n"
            "Name[de_AT@euro]=Zoom \xc3\x96sterreich\nExec=/opt/zoom/ZoomLauncher %U\n\n"
            "[Desktop Action New]\nName=New\n");
        save("crlf", "# comment\r\n[Desktop Entry]\r\nName = Slack\r\n");
        return 0;
    }
    using support::SnssWriter;
    save("one_tab", SnssWriter()
                        .window(1, 10, "https://meet.google.com/abc-defg-hij", u"Meet")
                        .marker()
                        .bytes());
    SnssWriter many;
    for (int i = 0; i < 8; ++i) many.window(i, 100 + i, "https://example.com/" + std::to_string(i));
    many.tabWindow(1, 100).selectedTab(1, 2).marker();
    many.pruned(101, 0, 1).prunedFromFront(102, 1).prunedFromBack(103, 0);
    many.tabClosed(104).windowClosed(5).selectedNavigation(100, 3).record(99, "unknown");
    save("commands", many.bytes());
    save("no_marker", SnssWriter().window(1, 1, "https://a/", u"\xd800").bytes());
    save("version_1", SnssWriter(1).window(1, 1, "https://a/").marker().bytes());
    return 0;
}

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

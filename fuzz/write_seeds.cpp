// Writes the fuzzers' seed corpus with the tests' own format writers, into the folder given.
#include <fstream>
#include <string>

#include "support/snss_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    auto save = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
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

// Whose a recording stream is, from property lists such as a server sends and the processes they
// name: no server needed.
#include "platform/linux/audio_hal_pulse_attribution.h"

#include <gtest/gtest.h>
#include <pulse/proplist.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "support/apps.h"
#include "support/child.h"

namespace {

using platform::Recording;

TEST(PulseAttribution, AStreamNamesOnlyWhatItsPropertiesAndProcessVouchFor) {
    if (!std::filesystem::exists("/proc/self/exe")) GTEST_SKIP() << "no /proc is mounted here";
    support::NamedProgram program("mm-recorder");
    support::Child recorder(program.path(), {"mm-recorder", "30"});
    support::NamedProgram removedProgram("mm-upgraded");
    support::Child upgraded(removedProgram.path(), {"mm-upgraded", "30"});
    // An upgrade replaces the program while it runs; the kernel marks the old one deleted.
    std::filesystem::remove(removedProgram.path());
    const std::string pid = std::to_string(recorder.pid());
    const std::string machine = "0123456789abcdef0123456789abcdef";
    const std::string longest(255, 'a');

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> properties;
        Recording who;
        bool client = true;
    };
    const std::vector<Case> cases = {
        {"an honest client",
         {{"application.process.id", pid}, {"application.process.binary", "mm-recorder"}},
         {recorder.pid(), std::nullopt}},
        {"one on this machine",
         {{"application.process.id", pid},
          {"application.process.binary", "mm-recorder"},
          {"application.process.machine_id", machine}},
         {recorder.pid(), std::nullopt}},
        {"one on another machine",
         {{"application.process.id", pid},
          {"application.process.binary", "mm-recorder"},
          {"application.process.machine_id", "fedcba9876543210fedcba9876543210"}},
         {}},
        {"a program it does not run",
         {{"application.process.id", pid}, {"application.process.binary", "slack"}},
         {}},
        {"a program replaced while it runs",
         {{"application.process.id", std::to_string(upgraded.pid())},
          {"application.process.binary", "mm-upgraded"}},
         {upgraded.pid(), std::nullopt}},
        {"no program named", {{"application.process.id", pid}}, {}},
        {"a pid that is gone",
         {{"application.process.id", "999999999"}, {"application.process.binary", "mm-recorder"}},
         {}},
        {"a pid that is no number",
         {{"application.process.id", pid + "x"}, {"application.process.binary", "mm-recorder"}},
         {}},
        {"a pid past 32 bits",
         {{"application.process.id", "4294967297"}, {"application.process.binary", "mm-recorder"}},
         {}},
        {"the pid of nothing", {{"application.process.id", "0"}}, {}},
        {"a sandbox's app id",
         {{"pipewire.access.portal.app_id", "com.slack.Slack"}},
         {std::nullopt, "com.slack.Slack"}},
        {"a snap's id", {{"pipewire.snap.id", "slack"}}, {std::nullopt, "slack"}},
        {"an app id as long as an id may be",
         {{"pipewire.access.portal.app_id", longest}},
         {std::nullopt, longest}},
        {"one byte longer, beside an honest pid",
         {{"pipewire.access.portal.app_id", longest + "a"},
          {"application.process.id", pid},
          {"application.process.binary", "mm-recorder"}},
         {recorder.pid(), std::nullopt}},
        {"an app id that is no UTF-8", {{"pipewire.access.portal.app_id", "com.\xff"}}, {}},
        {"a stream its client titled",
         {{"application.process.id", pid},
          {"application.process.binary", "mm-recorder"},
          {"media.name", "Meet - abc-defg-hij"}},
         {recorder.pid(), std::nullopt, "Meet - abc-defg-hij"}},
        {"a sandbox's titled stream",
         {{"pipewire.access.portal.app_id", "org.mozilla.firefox"}, {"media.name", "Meet"}},
         {std::nullopt, "org.mozilla.firefox", "Meet"}},
        {"a title one byte past the limit, cut on a character",
         {{"application.process.id", pid},
          {"application.process.binary", "mm-recorder"},
          {"media.name", std::string(platform::recordingTitleLimit - 1, 'a') + "\xc3\xa9"}},
         {recorder.pid(), std::nullopt, std::string(platform::recordingTitleLimit - 1, 'a')}},
        {"a title that is no UTF-8",
         {{"application.process.id", pid},
          {"application.process.binary", "mm-recorder"},
          {"media.name", "Meet \xff"}},
         {recorder.pid(), std::nullopt}},
        {"the title of a client nobody vouches for",
         {{"application.process.id", pid}, {"media.name", "Meet - abc-defg-hij"}},
         {}},
        {"a stream of the server's own",
         {{"application.process.id", pid}, {"application.process.binary", "mm-recorder"}},
         {},
         false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> list(pa_proplist_new(),
                                                                       pa_proplist_free);
        for (const auto& [key, value] : c.properties)
            pa_proplist_set(list.get(), key.c_str(), value.c_str(), value.size() + 1);
        EXPECT_EQ(platform::attributeRecording(list.get(), c.client, machine), c.who) << c.what;
    }
    EXPECT_EQ(platform::attributeRecording(nullptr, true, machine), Recording{});
}

}  // namespace

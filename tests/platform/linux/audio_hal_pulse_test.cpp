// The PulseAudio backend against a private server that the test starts: PulseAudio, and in a
// second run PipeWire's pulse server.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "audio/mic.h"
#include "platform/audio_hal.h"
#include "platform/dispatch.h"
#include "support/child.h"
#include "support/output_capture.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using platform::AudioObjectID;

constexpr platform::AudioObjectPropertyAddress defaultInput = {
    platform::defaultInputDeviceSelector, platform::globalScope, platform::mainElement};
constexpr platform::AudioObjectPropertyAddress running = {
    platform::deviceIsRunningSomewhereSelector, platform::globalScope, platform::mainElement};

struct Reading {
    std::int32_t status;
    std::uint32_t value;
    std::chrono::steady_clock::duration took;
};

Reading read(AudioObjectID object, const platform::AudioObjectPropertyAddress& address) {
    Reading r{0, 0xdeadbeef, {}};
    std::uint32_t size = 4;
    const auto before = std::chrono::steady_clock::now();
    r.status = platform::getPropertyData(object, address, size, r.value);
    r.took = std::chrono::steady_clock::now() - before;
    return r;
}

// Runs the main queue until the predicate holds or the time is up. The default limit is for what
// the server does at once: on a loaded machine PipeWire's graph can take seconds to start a
// stream, and nothing waits longer than it must. A predicate seen to hold is not asked again: what
// it reads may have moved on since.
template <typename Done>
bool runUntil(Done done, std::chrono::milliseconds limit = 10000ms) {
    const auto deadline = platform::now() + limit;
    for (;;) {
        if (done()) return true;
        if (platform::now() >= deadline) return false;
        platform::runMainLoopUntil(platform::now() + 10ms);
    }
}

class PulseBackend : public ::testing::Test {
protected:
    support::OutputCapture stderr_{STDERR_FILENO};
    support::PulseServer server_;

    void TearDown() override {
        EXPECT_EQ(stderr_.take(), "") << "nothing reaches our standard error";
    }

    // The notifications of the device's listener, counted. Listeners stay for good, so the count
    // outlives the test.
    static std::shared_ptr<int> countNotifications(AudioObjectID mic) {
        auto notifications = std::make_shared<int>(0);
        EXPECT_EQ(
            platform::addPropertyListener(
                mic, running, [notifications](std::uint32_t, const auto*) { ++*notifications; }),
            0);
        return notifications;
    }

    // The default device, once the first connection is made; on a busy machine the handshake
    // may not fit in one read's time.
    AudioObjectID device() {
        Reading r{};
        EXPECT_TRUE(runUntil(
            [&] { return (r = read(platform::audioSystemObject, defaultInput)).status == 0; }));
        EXPECT_GE(r.value, 2u);
        return r.value;
    }
};

TEST_F(PulseBackend, RunningFollowsARecordingClient) {
    const AudioObjectID mic = device();
    EXPECT_EQ(read(mic, running).value, 0u);
    {
        auto client = support::PulseServer::recorder();
        EXPECT_TRUE(runUntil([&] { return read(mic, running).value == 1; }));
    }
    EXPECT_TRUE(runUntil([&] { return read(mic, running).value == 0; }));

    // Reads the layer cannot answer fail and leave the destination alone.
    for (const auto& [object, address] :
         std::vector<std::pair<AudioObjectID, platform::AudioObjectPropertyAddress>>{
             {0, running},
             {1, running},
             {mic, defaultInput},
             {mic + 1000, running},
             {mic,
              {platform::deviceIsRunningSomewhereSelector, platform::fourCharCode("inpt"), 0}}}) {
        const Reading r = read(object, address);
        EXPECT_NE(r.status, 0) << object;
        EXPECT_EQ(r.value, 0xdeadbeef) << object;
    }
}

// Each notification comes once the new state can be read; volume and mute are no change.
TEST_F(PulseBackend, ListenerFiresOnRunningChangesOnly) {
    const AudioObjectID mic = device();
    // Listeners stay for good, so what they write must outlive the test.
    auto readInListener = std::make_shared<std::vector<std::uint32_t>>();
    ASSERT_EQ(platform::addPropertyListener(
                  mic, running,
                  [mic, readInListener](std::uint32_t count,
                                        const platform::AudioObjectPropertyAddress* a) {
                      EXPECT_GE(count, 1u);
                      EXPECT_EQ(a[0].selector, running.selector);
                      readInListener->push_back(read(mic, running).value);
                  }),
              0);
    auto client = support::PulseServer::recorder();
    EXPECT_TRUE(runUntil([&] { return readInListener->size() >= 1; }));
    support::PulseServer::pactl({"set-source-volume", support::PulseServer::sourceName, "40%"});
    support::PulseServer::pactl({"set-source-mute", support::PulseServer::sourceName, "1"});
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(readInListener->size(), 1u) << "once when recording starts, not for volume or mute";
    client.reset();
    EXPECT_TRUE(runUntil([&] { return readInListener->size() >= 2; }));
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(*readInListener, (std::vector<std::uint32_t>{1, 0}));
}

// Reads answer from what the server last told, without asking it: a server that hangs does not
// delay them, and what it told before it hung still holds.
TEST_F(PulseBackend, ReadsOfAKnownServerCostItNoRoundTrip) {
    const AudioObjectID mic = device();
    auto client = support::PulseServer::recorder();
    ASSERT_TRUE(runUntil([&] { return read(mic, running).value == 1; }));
    kill(server_.pid(), SIGSTOP);
    for (int i = 0; i < 3; ++i) {
        const Reading device = read(platform::audioSystemObject, defaultInput);
        const Reading state = read(mic, running);
        EXPECT_EQ(device.status, 0);
        EXPECT_EQ(device.value, mic);
        EXPECT_EQ(state.status, 0);
        EXPECT_EQ(state.value, 1u);
        EXPECT_LT(device.took + state.took, 50ms);
    }
    kill(server_.pid(), SIGCONT);
}

// pactl set-default-source moves what the default device names, and with it whose running state
// a probe of the default device reads.
TEST_F(PulseBackend, TheDefaultDeviceFollowsTheServersDefaultSource) {
    const AudioObjectID mic = device();
    support::PulseServer::pactl(support::PulseServer::loadSource("mm_other_mic"));
    // A source may appear a moment after its module is loaded.
    EXPECT_TRUE(runUntil([] {
        return support::PulseServer::pactl({"set-default-source", "mm_other_mic"});
    }));
    Reading other{};
    EXPECT_TRUE(runUntil([&] {
        other = read(platform::audioSystemObject, defaultInput);
        return other.status == 0 && other.value != mic;
    }));
    EXPECT_EQ(read(other.value, running).value, 0u);
    {
        auto client = support::PulseServer::recorder("mm_other_mic");
        EXPECT_TRUE(runUntil([&] { return read(other.value, running).value == 1; }));
        EXPECT_EQ(read(mic, running).value, 0u);
    }
    support::PulseServer::pactl({"set-default-source", support::PulseServer::sourceName});
    EXPECT_TRUE(
        runUntil([&] { return read(platform::audioSystemObject, defaultInput).value == mic; }));
    // A source that is unloaded runs nowhere, and reading it fails.
    support::PulseServer::pactl({"unload-module", support::PulseServer::sourceModule()});
    EXPECT_TRUE(runUntil([&] { return read(other.value, running).status != 0; }));
}

// The microphone listener follows the server's default source: one set up while the server has
// no source starts listening once one appears, and another source picked later is heard in its
// place.
TEST_F(PulseBackend, TheMicListenerFollowsTheDefaultSource) {
    // Seen in about one run of ten there: an unloaded source still the default after 3 s, or a
    // recording of a new source not yet running after 3 s.
    if (support::pipeWireWanted()) GTEST_SKIP() << "the session manager's own pace";
    using support::PulseServer;
    device();
    PulseServer::pactl({"unload-module", PulseServer::sourceModule()});
    ASSERT_TRUE(
        runUntil([] { return read(platform::audioSystemObject, defaultInput).status != 0; }));
    // Listeners stay for good, so what they write must outlive the test.
    const auto calls = std::make_shared<std::vector<bool>>();
    audio::setupMicListener([calls](bool active) { calls->push_back(active); });
    const auto lastCall = [calls](bool active) {
        return [calls, active] { return !calls->empty() && calls->back() == active; };
    };

    PulseServer::pactl(PulseServer::loadSource("mm_other_mic"));
    ASSERT_TRUE(runUntil([] {
        return PulseServer::pactl({"set-default-source", "mm_other_mic"});
    }));
    {
        auto client = PulseServer::recorder("mm_other_mic");
        EXPECT_TRUE(runUntil(lastCall(true)))
            << "the source that appeared is heard; calls: " << ::testing::PrintToString(*calls);
    }
    EXPECT_TRUE(runUntil(lastCall(false)));
    const AudioObjectID other = read(platform::audioSystemObject, defaultInput).value;

    PulseServer::pactl(PulseServer::loadSource(PulseServer::sourceName));
    ASSERT_TRUE(runUntil([] {
        return PulseServer::pactl({"set-default-source", PulseServer::sourceName});
    }));
    ASSERT_TRUE(runUntil([&] {
        const Reading now = read(platform::audioSystemObject, defaultInput);
        return now.status == 0 && now.value != other;
    }));
    runUntil([] { return false; }, 300ms);
    calls->clear();
    auto client = PulseServer::recorder(PulseServer::sourceName);
    EXPECT_TRUE(runUntil(lastCall(true))) << "the newly picked default is heard";
    calls->clear();
    {
        auto elsewhere = PulseServer::recorder("mm_other_mic");
        runUntil([] { return false; }, 500ms);
    }
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(*calls, std::vector<bool>{}) << "the former default is not heard";
}

// Once the loss of the server is noticed, which takes the client library a moment, every read
// fails at once. One that waits for a server that hangs while it connects gives up at its limit,
// or as soon as the server dies.
TEST_F(PulseBackend, NoServerFailsFastAndARestartedServerIsFoundAgain) {
    const AudioObjectID mic = device();
    server_.stop();
    EXPECT_TRUE(runUntil([&] { return read(mic, running).status != 0; }, 1000ms));
    for (const auto& [object, address] :
         std::vector<std::pair<AudioObjectID, platform::AudioObjectPropertyAddress>>{
             {platform::audioSystemObject, defaultInput},
             {mic, running},
             {platform::audioSystemObject, defaultInput}}) {
        const Reading r = read(object, address);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.value, 0xdeadbeef);
        EXPECT_LT(r.took, 100ms);
    }

    ASSERT_TRUE(server_.start());
    kill(server_.pid(), SIGSTOP);
    const Reading hung = read(mic, running);
    EXPECT_NE(hung.status, 0);
    EXPECT_GE(hung.took, 240ms);
    EXPECT_LT(hung.took, 400ms);

    std::thread stopper([this] {
        std::this_thread::sleep_for(30ms);
        server_.stop();
    });
    const Reading dying = read(mic, running);
    stopper.join();
    EXPECT_NE(dying.status, 0);
    EXPECT_LT(dying.took, 200ms);

    ASSERT_TRUE(server_.start());
    EXPECT_TRUE(
        runUntil([&] { return read(platform::audioSystemObject, defaultInput).status == 0; }));
    EXPECT_EQ(read(device(), running).status, 0);
}

// A server that restarts numbers its sources anew. The device keeps naming the same source, and
// its listener, which remembered it running when the server died, reports each change after the
// restart at once.
TEST_F(PulseBackend, TheDeviceAndItsListenerOutliveARestartThatRenumbersSources) {
    const AudioObjectID mic = device();
    const auto notifications = countNotifications(mic);
    auto client = support::PulseServer::recorder();
    ASSERT_TRUE(runUntil([&] { return *notifications == 1; }));

    server_.stop();
    EXPECT_TRUE(runUntil([&] { return read(mic, running).status != 0; }, 1000ms))
        << "no server, nothing runs";
    client.reset();
    ASSERT_TRUE(server_.start(true));
    EXPECT_EQ(device(), mic);
    // The next read after the restart connects again, as the monitor's next cycle would.
    EXPECT_TRUE(runUntil([&] { return read(mic, running).status == 0; }));
    EXPECT_EQ(read(mic, running).value, 0u);
    runUntil([] { return false; }, 200ms);
    const int before = *notifications;

    for (const bool recording : {true, false}) {
        if (recording) {
            client = support::PulseServer::recorder();
        } else {
            client.reset();
        }
        const auto changed = platform::now();
        EXPECT_TRUE(runUntil([&] { return *notifications > before + !recording; }, 1000ms))
            << (recording ? "recording started" : "stopped");
        EXPECT_LT(platform::now() - changed, 500ms);
        EXPECT_EQ(read(mic, running).value, recording ? 1u : 0u);
    }
}

// Each recording stream, with its client's pid only where the pid names a live process that runs
// the program the client names, on this machine.
TEST_F(PulseBackend, RecordingsNameTheirProcessAsFarAsItIsVouchedFor) {
    const AudioObjectID mic = device();
    EXPECT_TRUE(platform::recordingsOf(mic).empty()) << "nobody records";
    struct Case {
        const char* what;
        std::vector<std::string> properties;
        bool pidKept;
        std::optional<std::string> appId;
        std::optional<std::string> title = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"an honest client", {}, true, std::nullopt},
        {"one that titles its stream, as a browser does after the page",
         {"media.name=Meet - abc-defg-hij"},
         true,
         std::nullopt,
         "Meet - abc-defg-hij"},
        {"a pid of another live process",
         {"application.process.id=" + std::to_string(getpid())},
         false,
         std::nullopt},
        {"a program it does not run", {"application.process.binary=slack"}, false, std::nullopt},
        {"another machine's client",
         {"application.process.machine_id=0123456789abcdef"},
         false,
         std::nullopt},
        {"a sandbox's app id, as the server reports it",
         {"pipewire.access.portal.app_id=com.slack.Slack"},
         false,
         "com.slack.Slack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client =
            support::PulseServer::recorder(support::PulseServer::sourceName, c.properties);
        // Before its stream is listed, a running source reads as recorded by someone unknown.
        platform::Recording who;
        runUntil(
            [&] {
                const std::vector<platform::Recording> seen = platform::recordingsOf(mic);
                if (seen.size() != 1) return false;
                who = seen[0];
                return !platform::isUnknown(who);
            },
            c.pidKept || c.appId ? 3000ms : 500ms);
        EXPECT_EQ(platform::recordingsOf(mic).size(), 1u);
        EXPECT_EQ(who.pid, c.pidKept ? std::optional<std::int32_t>(client->pid()) : std::nullopt);
        EXPECT_EQ(who.appId, c.appId);
        if (c.title) {
            EXPECT_EQ(who.title, c.title);
        }
        client.reset();
        EXPECT_TRUE(runUntil([&] { return platform::recordingsOf(mic).empty(); }));
    }
    // Another source's recording is not this one's.
    support::PulseServer::pactl(support::PulseServer::loadSource("mm_other_mic"));
    auto elsewhere = support::PulseServer::recorder("mm_other_mic");
    runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(platform::recordingsOf(mic).empty());
}

// The first answer after connecting waits for the server's list of streams rather than calling
// an existing recording unknown.
// The first answer of a new connection waits for the mirror's rebuild: a recording that the server
// had before the backend connected again is in it, neither "unknown" nor missing. The server
// restarts with the recording on it while the backend is asked nothing, so the rebuild begins
// with the read that is checked.
TEST_F(PulseBackend, TheFirstAnswerKnowsTheRecordingsAlready) {
    const AudioObjectID mic = device();
    server_.stop();
    ASSERT_TRUE(runUntil([&] { return read(mic, running).status != 0; }, 1000ms));
    ASSERT_TRUE(server_.start());
    auto client = support::PulseServer::recorder();
    ASSERT_TRUE(support::eventually(
        [] {
            FILE* list = popen("pactl list short source-outputs 2>/dev/null", "r");
            if (list == nullptr) return false;
            char line[256];
            const bool any = std::fgets(line, sizeof line, list) != nullptr;
            pclose(list);
            return any;
        },
        std::chrono::milliseconds(10000)))
        << "the server never had the recording";
    const std::vector<platform::Recording> seen = platform::recordingsOf(mic);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pid, client->pid());
}

// A paused (corked) stream records nothing: no one records from its source, which stays idle,
// and once another client records, only that one does.
TEST_F(PulseBackend, ACorkedStreamIsNoRecording) {
    const AudioObjectID mic = device();
    char dir[] = "/tmp/mm-corked-XXXXXX";
    const std::string said = std::string(mkdtemp(dir)) + "/said";
    support::Child corked(MM_CORKED_RECORDER, {"corked_recorder", support::PulseServer::sourceName},
                          nullptr, said.c_str());
    ASSERT_TRUE(support::eventually(
        [&] {
            std::ifstream in(said);
            std::string line;
            return std::getline(in, line) && line == "ready";
        },
        5000ms))
        << "the corked stream was never made";
    EXPECT_EQ(platform::recordingsOf(mic), std::vector<platform::Recording>{});
    EXPECT_EQ(read(mic, running).value, 0u);
    auto client = support::PulseServer::recorder();
    ASSERT_TRUE(runUntil([&] { return read(mic, running).value == 1; }));
    ASSERT_TRUE(runUntil([&] { return !platform::recordingsOf(mic).empty(); }));
    const std::vector<platform::Recording> recordings = platform::recordingsOf(mic);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].pid, client->pid());
    corked.stop();
    std::filesystem::remove_all(dir);
}

// A change in who records is told while the device keeps running; a stream's volume is no change.
TEST_F(PulseBackend, TheRecordingsListenerFiresWhenWhoRecordsChanges) {
    const AudioObjectID mic = device();
    auto reader = support::PulseServer::recorder();
    ASSERT_TRUE(runUntil([&] { return platform::recordingsOf(mic).size() == 1; }));
    auto notices = std::make_shared<int>(0);
    platform::addRecordingsListener([notices] { ++*notices; });
    runUntil([] { return false; }, 300ms);
    *notices = 0;

    auto second = support::PulseServer::recorder();
    EXPECT_TRUE(runUntil([&] { return *notices >= 1; }, 1000ms)) << "a second recording";
    EXPECT_TRUE(runUntil([&] { return platform::recordingsOf(mic).size() == 2; }));
    runUntil([] { return false; }, 300ms);
    const int settled = *notices;
    support::PulseServer::pactl({"set-source-output-volume", "@DEFAULT_SOURCE@", "50%"});
    support::PulseServer::pactl({"set-source-volume", support::PulseServer::sourceName, "40%"});
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(*notices, settled) << "volume is no change of who records";

    second.reset();
    EXPECT_TRUE(runUntil([&] { return *notices > settled; }, 1000ms)) << "the second one ends";
    EXPECT_EQ(read(mic, running).value, 1u) << "the device ran throughout";
}

// A source that goes while it runs, and a server that goes, each stop the recording there: the
// listener hears of it at once, not at the next cycle.
TEST_F(PulseBackend, TheListenerHearsOfASourceAndAServerThatGo) {
    const AudioObjectID mic = device();
    const auto notifications = countNotifications(mic);
    auto client = support::PulseServer::recorder();
    ASSERT_TRUE(runUntil([&] { return *notifications == 1; }));
    support::PulseServer::pactl({"unload-module", support::PulseServer::sourceModule()});
    EXPECT_TRUE(runUntil([&] { return *notifications == 2; }, 1000ms)) << "the source was removed";

    client.reset();
    support::PulseServer::pactl(support::PulseServer::loadSource(support::PulseServer::sourceName));
    client = support::PulseServer::recorder();
    ASSERT_TRUE(runUntil([&] { return read(mic, running).value == 1; }));
    ASSERT_TRUE(runUntil([&] { return *notifications == 3; }, 1000ms));
    server_.stop();
    EXPECT_TRUE(runUntil([&] { return *notifications == 4; }, 1000ms)) << "the server went";
}

// The default flips between two sources again and again while a recording that follows it runs
// throughout: no read of the default device in between says it is idle.
TEST_F(PulseBackend, ADefaultThatFlipsWhileInUseReadsInUseThroughout) {
    // PipeWire's session manager leaves a stream where it is when the default changes.
    if (support::pipeWireWanted()) GTEST_SKIP() << "the recording does not follow the default";
    device();
    support::PulseServer::pactl(support::PulseServer::loadSource("mm_other_mic"));
    ASSERT_TRUE(runUntil([] {
        return support::PulseServer::pactl({"set-default-source", "mm_other_mic"});
    }));
    support::PulseServer::pactl({"set-default-source", support::PulseServer::sourceName});
    auto client = support::PulseServer::recorder("");
    auto defaultRunning = [] {
        const Reading now = read(platform::audioSystemObject, defaultInput);
        return now.status == 0 && read(now.value, running).value == 1;
    };
    ASSERT_TRUE(runUntil(defaultRunning));
    // Each flip waits until the reads have seen the one before. Two flips that the mirror took
    // between the first and the last read of one check would bring back the default that it began
    // with, and a source idle only because it had stopped being the default would count.
    std::atomic<int> changesSeen = 0;
    std::atomic<bool> flipping = true, stalled = false;
    std::uint32_t seen = read(platform::audioSystemObject, defaultInput).value;
    auto readDefault = [&] {
        const std::uint32_t now = read(platform::audioSystemObject, defaultInput).value;
        if (now != seen) ++changesSeen;
        seen = now;
        return now;
    };
    std::thread flipper([&] {
        for (int i = 0; i < 100 && !stalled; ++i) {
            const auto limit = std::chrono::steady_clock::now() + 10s;
            // The reads wait for every flip, so one that pactl did not make is made again.
            while (!support::PulseServer::pactl(
                       {"set-default-source",
                        i % 2 == 0 ? "mm_other_mic" : support::PulseServer::sourceName}) &&
                   !stalled) {
                if (std::chrono::steady_clock::now() > limit) stalled = true;
            }
            while (changesSeen.load() <= i && !stalled) {
                if (std::chrono::steady_clock::now() > limit) stalled = true;
                std::this_thread::sleep_for(100us);
            }
        }
        flipping = false;
    });
    // The default and its state are two reads; an idle answer counts when the default did not
    // change between them, that is when it was the default that read as idle.
    int reads = 0, idle = 0;
    while (flipping) {
        ++reads;
        const std::uint32_t first = readDefault();
        if (read(first, running).value == 1) continue;
        if (readDefault() == first) ++idle;
    }
    flipper.join();
    EXPECT_FALSE(stalled) << "a flip was never seen, after " << changesSeen << " that were";
    EXPECT_EQ(idle, 0) << "of " << reads << " reads";
    EXPECT_TRUE(runUntil(defaultRunning));
}

}  // namespace

// The PulseAudio backend against a private server that the test starts.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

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

void pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    support::Child tool("/usr/bin/pactl", argv, nullptr, "/dev/null");
    int status;
    waitpid(tool.pid(), &status, 0);
}

// Runs the main queue until the predicate holds or the time is up.
template <typename Done>
bool runUntil(Done done, std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = platform::now() + limit;
    while (!done() && platform::now() < deadline)
        platform::runMainLoopUntil(platform::now() + 10ms);
    return done();
}

class PulseBackend : public ::testing::Test {
protected:
    support::OutputCapture stderr_{STDERR_FILENO};
    support::PulseServer server_;

    void TearDown() override {
        EXPECT_EQ(stderr_.take(), "") << "nothing reaches our standard error";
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

TEST_F(PulseBackend, ListenerFiresOnRunningChangesOnly) {
    const AudioObjectID mic = device();
    int notifications = 0;
    ASSERT_EQ(platform::addPropertyListener(
                  mic, running,
                  [&](std::uint32_t count, const platform::AudioObjectPropertyAddress* a) {
                      EXPECT_GE(count, 1u);
                      EXPECT_EQ(a[0].selector, running.selector);
                      ++notifications;
                  }),
              0);
    auto client = support::PulseServer::recorder();
    EXPECT_TRUE(runUntil([&] { return notifications >= 1; }));
    pactl({"set-source-volume", support::PulseServer::sourceName, "40%"});
    pactl({"set-source-mute", support::PulseServer::sourceName, "1"});
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(notifications, 1) << "once when recording starts, not for volume or mute";
    client.reset();
    EXPECT_TRUE(runUntil([&] { return notifications >= 2; }));
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(notifications, 2);
}

TEST_F(PulseBackend, NoServerFailsFastAndARestartedServerIsFoundAgain) {
    const AudioObjectID mic = device();
    // The server dies while a read waits for its answer: the read ends then, not at its limit.
    kill(server_.pid(), SIGSTOP);
    std::thread stopper([this] {
        std::this_thread::sleep_for(30ms);
        server_.stop();
    });
    const Reading during = read(mic, running);
    stopper.join();
    EXPECT_NE(during.status, 0);
    EXPECT_LT(during.took, 200ms);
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
    EXPECT_TRUE(
        runUntil([&] { return read(platform::audioSystemObject, defaultInput).status == 0; }));
    EXPECT_EQ(read(device(), running).status, 0);
}

TEST_F(PulseBackend, AHungServerCostsAReadNoMoreThanItsLimit) {
    const AudioObjectID mic = device();
    kill(server_.pid(), SIGSTOP);
    const Reading r = read(mic, running);
    kill(server_.pid(), SIGCONT);
    EXPECT_NE(r.status, 0);
    EXPECT_GE(r.took, 240ms);
    EXPECT_LT(r.took, 400ms);
    EXPECT_TRUE(runUntil([&] { return read(mic, running).status == 0; }));
}

// A server that restarts numbers its sources anew. The device keeps naming the same source, and
// its listener, which remembered it running when the server died, reports each change after the
// restart at once.
TEST_F(PulseBackend, TheDeviceAndItsListenerOutliveARestartThatRenumbersSources) {
    const AudioObjectID mic = device();
    int notifications = 0;
    ASSERT_EQ(platform::addPropertyListener(mic, running,
                                            [&](std::uint32_t, const auto*) { ++notifications; }),
              0);
    auto client = support::PulseServer::recorder();
    ASSERT_TRUE(runUntil([&] { return notifications == 1; }));

    server_.stop();
    client.reset();
    ASSERT_TRUE(server_.start(true));
    EXPECT_EQ(device(), mic);
    // The next read after the restart connects again, as the monitor's next cycle would.
    EXPECT_TRUE(runUntil([&] { return read(mic, running).status == 0; }));
    EXPECT_EQ(read(mic, running).value, 0u);
    runUntil([] { return false; }, 200ms);
    const int before = notifications;

    for (const bool recording : {true, false}) {
        if (recording) {
            client = support::PulseServer::recorder();
        } else {
            client.reset();
        }
        const auto changed = platform::now();
        EXPECT_TRUE(runUntil([&] { return notifications > before + !recording; }, 1000ms))
            << (recording ? "recording started" : "stopped");
        EXPECT_LT(platform::now() - changed, 500ms);
        EXPECT_EQ(read(mic, running).value, recording ? 1u : 0u);
    }
}

}  // namespace

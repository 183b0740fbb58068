// The microphone probe and listener against the fake audio layer.
#include "audio/mic.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/audio_hal_fake.h"
#include "platform/dispatch.h"

namespace {

using platform::AudioObjectID;
using Read = std::pair<AudioObjectID, std::uint32_t>;
constexpr auto dIn = platform::defaultInputDeviceSelector;
constexpr auto gone = platform::deviceIsRunningSomewhereSelector;

TEST(Mic, FourCharacterCodes) {
    EXPECT_EQ(platform::defaultInputDeviceSelector, 0x64496E20u);
    EXPECT_EQ(platform::deviceIsRunningSomewhereSelector, 0x676F6E65u);
    EXPECT_EQ(platform::globalScope, 0x676C6F62u);
    EXPECT_EQ(platform::mainElement, 0u);
    EXPECT_EQ(platform::audioSystemObject, 1u);
}

TEST(Mic, Probe) {
    struct Case {
        const char* what;
        std::optional<AudioObjectID> device;
        std::map<std::pair<AudioObjectID, std::uint32_t>, std::uint32_t> values;
        bool active;
        std::vector<Read> reads;
    };
    const std::vector<Case> cases = {
        {"no device: the default's state",
         std::nullopt,
         {{{1, dIn}, 5}, {{5, gone}, 1}},
         true,
         {{1, dIn}, {5, gone}}},
        {"device 0 is no device", 0, {{{1, dIn}, 5}, {{5, gone}, 1}}, true, {{1, dIn}, {5, gone}}},
        {"idle default",
         std::nullopt,
         {{{1, dIn}, 5}, {{5, gone}, 0}},
         false,
         {{1, dIn}, {5, gone}}},
        {"a named device is read alone", 7, {{{1, dIn}, 5}, {{7, gone}, 1}}, true, {{7, gone}}},
        {"no default device: still read on 0",
         std::nullopt,
         {{{0, gone}, 1}},
         true,
         {{1, dIn}, {0, gone}}},
        {"default reads as 0", std::nullopt, {{{1, dIn}, 0}}, false, {{1, dIn}, {0, gone}}},
        {"any nonzero value is running",
         std::nullopt,
         {{{1, dIn}, 5}, {{5, gone}, 2}},
         true,
         {{1, dIn}, {5, gone}}},
        {"running state unreadable", std::nullopt, {{{1, dIn}, 5}}, false, {{1, dIn}, {5, gone}}},
    };
    for (const Case& c : cases) {
        auto& hal = fakes::audioHal();
        hal.values = c.values;
        hal.reads.clear();
        EXPECT_EQ(audio::isMicActive(c.device), c.active) << c.what;
        EXPECT_EQ(hal.reads, c.reads) << c.what;
    }
}

// Runs the main queue until it has been quiet for a moment.
void drainMainQueue() {
    platform::runMainLoopUntil(platform::timeAfter(0.05));
}

// The objects listened to, in the order registered.
std::vector<Read> registered() {
    std::vector<Read> out;
    for (const auto& r : fakes::audioHal().registrations)
        out.emplace_back(r.object, r.address.selector);
    return out;
}

TEST(Mic, ListenerTellsTheDefaultDevicesChanges) {
    auto& hal = fakes::audioHal();
    hal.values = {{{1, dIn}, 5}, {{5, gone}, 0}};
    hal.registrations.clear();
    std::vector<bool> calls;
    const auto mainThread = std::this_thread::get_id();
    bool offMain = false;
    audio::setupMicListener([&](bool active) {
        offMain |= std::this_thread::get_id() != mainThread;
        calls.push_back(active);
    });
    EXPECT_EQ(registered(), (std::vector<Read>{{1, dIn}, {5, gone}}));
    for (const auto& r : hal.registrations) EXPECT_EQ(r.address.scope, platform::globalScope);

    // Whatever a notification carries, it gives one call with the state at that moment.
    hal.values[{5, gone}] = 1;
    hal.notify(5, gone, {});
    hal.notify(5, gone,
               {{gone, platform::globalScope, 0}, {dIn, platform::globalScope, 0}, {1, 2, 3}});
    drainMainQueue();
    EXPECT_EQ(calls, (std::vector<bool>{true, true}));

    // A burst: one call per notification, in order, each with the state when it runs.
    calls.clear();
    for (std::uint32_t value : {1u, 0u, 2u, 0u}) {
        platform::postToMain([&hal, value] { hal.values[{5, gone}] = value; });
        hal.notify(5, gone, {});
    }
    drainMainQueue();
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(offMain);
}

// A headset plugged in, or another input picked: the listener moves to the new default device,
// and the old one is no longer heard.
TEST(Mic, ListenerFollowsTheDefaultDevice) {
    auto& hal = fakes::audioHal();
    hal.values = {{{1, dIn}, 5}, {{5, gone}, 0}, {{9, gone}, 0}};
    hal.registrations.clear();
    std::vector<bool> calls;
    audio::setupMicListener([&](bool active) { calls.push_back(active); });

    hal.values[{1, dIn}] = 9;
    hal.values[{9, gone}] = 1;
    hal.notify(1, dIn, {});
    drainMainQueue();
    EXPECT_EQ(calls, (std::vector<bool>{true})) << "the change of default is a change";
    EXPECT_EQ(registered(), (std::vector<Read>{{1, dIn}, {5, gone}, {9, gone}}));

    calls.clear();
    hal.values[{5, gone}] = 1;
    hal.notify(5, gone, {});
    hal.values[{9, gone}] = 0;
    hal.notify(9, gone, {});
    drainMainQueue();
    EXPECT_EQ(calls, (std::vector<bool>{false})) << "the former default is not heard";

    // Back to a device heard before: it is not registered a second time.
    calls.clear();
    hal.values[{1, dIn}] = 5;
    hal.notify(1, dIn, {});
    hal.notify(5, gone, {});
    drainMainQueue();
    EXPECT_EQ(calls, (std::vector<bool>{true, true}));
    EXPECT_EQ(registered().size(), 3u);
}

// With no input device at start, the listener waits for one to appear.
TEST(Mic, ListenerWithoutADefaultDeviceWaitsForOne) {
    auto& hal = fakes::audioHal();
    hal.values = {};
    hal.registrations.clear();
    std::vector<bool> calls;
    audio::setupMicListener([&](bool active) { calls.push_back(active); });
    EXPECT_EQ(registered(), (std::vector<Read>{{1, dIn}}));

    hal.values = {{{1, dIn}, 3}, {{3, gone}, 1}};
    hal.notify(1, dIn, {});
    drainMainQueue();
    EXPECT_EQ(registered(), (std::vector<Read>{{1, dIn}, {3, gone}}));
    hal.notify(3, gone, {});
    drainMainQueue();
    EXPECT_EQ(calls, (std::vector<bool>{true, true}));
}

}  // namespace

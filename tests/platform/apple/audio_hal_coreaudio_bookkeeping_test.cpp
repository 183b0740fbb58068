// The CoreAudio backend's bookkeeping against objects held in memory whose listeners fire from
// another thread: who records, and which listeners are on, as process objects come, start input,
// go, and the list of them is read badly.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "audio/mic.h"
#include "fakes/coreaudio_port_fake.h"
#include "platform/dispatch.h"

// A listener that calls through a reference to what its registration was given is a use after
// return; the runtime looks for it only when asked.
extern "C" const char* __asan_default_options() {
    return "detect_stack_use_after_return=1";
}

namespace {

using platform::AudioObjectID;
using platform::fourCharCode;
using platform::Recording;

constexpr AudioObjectID systemObject = platform::audioSystemObject;
constexpr AudioObjectID device = 5;
constexpr AudioObjectID otherDevice = 6;
constexpr std::uint32_t processList = fourCharCode("prs#");
constexpr std::uint32_t runningInput = fourCharCode("piri");
constexpr std::uint32_t defaultInput = platform::defaultInputDeviceSelector;
constexpr std::uint32_t deviceRuns = platform::deviceIsRunningSomewhereSelector;

fakes::CoreAudio& hal = fakes::coreAudio();

void drainMainQueue() {
    platform::runMainLoopUntil(platform::timeAfter(0.05));
}

// The system tells from its own thread; the bookkeeping hears it on the main queue.
void fire(AudioObjectID object, std::uint32_t selector) {
    hal.fire(object, selector);
    drainMainQueue();
}

void change(const std::function<void()>& edit) {
    const std::lock_guard guard(hal.lock);
    edit();
}

// Process object n is pid 10 * n, of the application "app.<n>".
Recording recordingOf(AudioObjectID process) {
    return {static_cast<std::int32_t>(process * 10), "app." + std::to_string(process)};
}

void addProcess(AudioObjectID process) {
    change([&] {
        hal.values[{process, fourCharCode("ppid")}] = process * 10;
        hal.strings[{process, fourCharCode("pbid")}] = "app." + std::to_string(process);
        hal.values[{process, runningInput}] = 0;
        hal.lists[{systemObject, processList}].push_back(process);
    });
}

void removeProcess(AudioObjectID process) {
    change([&] {
        std::erase_if(hal.values, [&](const auto& entry) { return entry.first.first == process; });
        std::erase_if(hal.strings, [&](const auto& entry) { return entry.first.first == process; });
        std::erase(hal.lists[{systemObject, processList}], process);
    });
}

void startInput(AudioObjectID process) {
    change([&] { hal.values[{process, runningInput}] = 1; });
    fire(process, runningInput);
}

void listChanged() {
    fire(systemObject, processList);
}

// Nine more objects (20 to 28) come between the list's size read and its data read, which the
// system then cuts to fit or refuses; then the last of them begins input.
void growsWhileRead(bool readFails) {
    change([readFails] {
        hal.shortListReadsFail = readFails;
        hal.afterSizeRead = [] {
            for (AudioObjectID process = 20; process < 29; ++process) addProcess(process);
        };
    });
    listChanged();
    startInput(28);
}

// A system of 14.2 or later with an idle default input device.
void freshSystem(const std::vector<AudioObjectID>& processes) {
    hal.clear();
    change([] {
        hal.values[{systemObject, defaultInput}] = device;
        hal.values[{device, deviceRuns}] = 0;
        hal.lists[{systemObject, processList}];
    });
    for (AudioObjectID process : processes) addProcess(process);
}

TEST(AudioHalCoreAudioBookkeeping, ListenersFollowTheProcessObjects) {
    struct Case {
        const char* what;
        std::vector<AudioObjectID> atStart;
        std::function<void()> act;
        int notices;
        std::vector<Recording> recordings;
        // Listeners of running input on each object named. A list read is given room for 8 more
        // objects than its size said, so 9 more are the fewest that cut it.
        std::map<AudioObjectID, std::size_t> listeners;
    };
    const std::vector<Case> cases = {
        {"an object present at start begins input",
         {10},
         [] { startInput(10); },
         1,
         {recordingOf(10)},
         {{10, 1}}},
        {"an object that appears later begins input",
         {},
         [] {
             addProcess(11);
             listChanged();
             startInput(11);
         },
         2,
         {recordingOf(11)},
         {{11, 1}}},
        {"a list read that fails changes nothing",
         {10},
         [] {
             change([] { hal.failingListReads = 1; });
             addProcess(11);
             listChanged();
             listChanged();
             startInput(10);
         },
         3,
         {recordingOf(10)},
         {{10, 1}, {11, 1}}},
        {"the list grows between its size and its data, and is cut to fit",
         {10},
         [] { growsWhileRead(false); },
         2,
         {recordingOf(28)},
         {{10, 1}, {20, 1}, {28, 1}}},
        {"the list grows between its size and its data, and the read fails",
         {10},
         [] { growsWhileRead(true); },
         2,
         {recordingOf(28)},
         {{10, 1}, {20, 1}, {28, 1}}},
        {"the device runs and no object claims input",
         {10},
         [] { change([] {
                  hal.values[{device, deviceRuns}] = 1;
              }); },
         0,
         {Recording{}},
         {{10, 1}}},
        {"an object goes away, and its listener with it",
         {10, 11},
         [] {
             startInput(10);
             removeProcess(10);
             listChanged();
             fire(10, runningInput);
         },
         2,
         {},
         {{10, 0}, {11, 1}}},
    };
    for (const Case& c : cases) {
        freshSystem(c.atStart);
        int notices = 0;
        audio::setupRecordingsListener([&notices] { ++notices; });
        c.act();
        drainMainQueue();
        EXPECT_EQ(notices, c.notices) << c.what;
        EXPECT_EQ(audio::currentRecordings(), c.recordings) << c.what;
        for (const auto& [object, count] : c.listeners) {
            EXPECT_EQ(hal.listenersOn(object, runningInput), count)
                << c.what << ", object " << object;
        }
        EXPECT_EQ(hal.listenersOn(systemObject, processList), 1u) << c.what;
    }
}

TEST(AudioHalCoreAudioBookkeeping, BeforeProcessObjectsNobodyCanTellWhoRecords) {
    hal.clear();
    change([] {
        hal.values[{systemObject, defaultInput}] = device;
        hal.values[{device, deviceRuns}] = 0;
    });
    audio::setupRecordingsListener([] {});
    EXPECT_EQ(audio::currentRecordings(), std::vector<Recording>(1));
    EXPECT_EQ(hal.listenersOn(systemObject, processList), 0u);
}

TEST(AudioHalCoreAudioBookkeeping, TheMicrophoneFollowsTheDefaultInputDevice) {
    freshSystem({});
    change([] { hal.values[{otherDevice, deviceRuns}] = 0; });
    std::vector<bool> heard;
    audio::setupMicListener([&heard](bool active) { heard.push_back(active); });
    const auto run = [](AudioObjectID which, std::uint32_t running) {
        change([&] { hal.values[{which, deviceRuns}] = running; });
        fire(which, deviceRuns);
    };
    run(device, 1);
    change([] { hal.values[{systemObject, defaultInput}] = otherDevice; });
    fire(systemObject, defaultInput);
    // The device that was the default is not heard any more; the new one is.
    run(device, 0);
    run(otherDevice, 1);
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(audio::isMicActive(std::nullopt));
    EXPECT_EQ(hal.listenersOn(otherDevice, deviceRuns), 1u);
}

}  // namespace

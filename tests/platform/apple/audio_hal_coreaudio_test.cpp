// CoreAudio through the seam: reads return, an absent device is not running, listeners register.
#include <gtest/gtest.h>

#include "audio/mic.h"
#include "platform/audio_hal.h"

namespace {

TEST(AudioHalCoreAudio, TheDefaultInputDeviceReadReturns) {
    std::uint32_t size = 4, device = 0xFFFFFFFFu;
    const auto status = platform::getPropertyData(
        platform::audioSystemObject,
        {platform::defaultInputDeviceSelector, platform::globalScope, platform::mainElement}, size,
        device);
    // A machine without an input device answers 0, "no object", or fails; either way it answers.
    if (status == 0) {
        EXPECT_EQ(size, 4u);
        EXPECT_NE(device, 0xFFFFFFFFu);
    }
}

TEST(AudioHalCoreAudio, AnAbsentDeviceIsNotRunning) {
    // Object ids are handed out from small numbers up; this one is never a device.
    constexpr platform::AudioObjectID absent = 0x7FFFFFF0u;
    std::uint32_t size = 4, running = 7;
    EXPECT_NE(platform::getPropertyData(absent,
                                        {platform::deviceIsRunningSomewhereSelector,
                                         platform::globalScope, platform::mainElement},
                                        size, running),
              0);
    EXPECT_EQ(running, 7u);
    EXPECT_FALSE(audio::isMicActive(absent));
}

TEST(AudioHalCoreAudio, ListenersRegister) {
    // Whatever the default device is, even none, setting up the microphone's listener returns.
    audio::setupMicListener([](bool) {});
    EXPECT_EQ(
        platform::addPropertyListener(
            platform::audioSystemObject,
            {platform::defaultInputDeviceSelector, platform::globalScope, platform::mainElement},
            [](std::uint32_t, const platform::AudioObjectPropertyAddress*) {}),
        0);
}

// Nothing records for this test. Before macOS 14.2 nobody can tell who records, so one unknown
// entry stands for whoever may; from 14.2 on every entry names a process.
TEST(AudioHalCoreAudio, RecordingsAnswerAndTheirListenerRegisters) {
    const std::vector<platform::Recording> recordings = audio::currentRecordings();
    if (recordings.size() == 1 && platform::isUnknown(recordings[0])) GTEST_SKIP() << "before 14.2";
    for (const platform::Recording& recording : recordings) {
        EXPECT_GT(recording.pid.value_or(0), 0);
    }
    audio::setupRecordingsListener([] {});
}

}  // namespace

// The audio layer over CoreAudio's hardware abstraction layer, called directly.
#import <Foundation/Foundation.h>

#include <CoreAudio/CoreAudio.h>
#include <dispatch/dispatch.h>

#include <vector>

#include "platform/audio_hal.h"

namespace platform {

// The seam's own constants are the system's values, so they are passed through as they are.
static_assert(audioSystemObject == kAudioObjectSystemObject);
static_assert(defaultInputDeviceSelector == kAudioHardwarePropertyDefaultInputDevice);
static_assert(deviceIsRunningSomewhereSelector == kAudioDevicePropertyDeviceIsRunningSomewhere);
static_assert(globalScope == kAudioObjectPropertyScopeGlobal);
static_assert(mainElement == kAudioObjectPropertyElementMain);

std::int32_t getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             std::uint32_t& dataSize, std::uint32_t& data) {
    const ::AudioObjectPropertyAddress native = {address.selector, address.scope, address.element};
    UInt32 size = dataSize;
    const OSStatus status = ::AudioObjectGetPropertyData(object, &native, 0, nullptr, &size, &data);
    dataSize = size;
    return status;
}

std::int32_t addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 PropertyListener listener) {
    const ::AudioObjectPropertyAddress native = {address.selector, address.scope, address.element};
    // CoreAudio copies the block, and with it the listener, and keeps it for good.
    return ::AudioObjectAddPropertyListenerBlock(
        object, &native, dispatch_get_main_queue(),
        ^(UInt32 count, const ::AudioObjectPropertyAddress* changed) {
          @autoreleasepool {
              std::vector<AudioObjectPropertyAddress> addresses;
              for (UInt32 i = 0; i < count; ++i) {
                  addresses.push_back(
                      {changed[i].mSelector, changed[i].mScope, changed[i].mElement});
              }
              listener(count, addresses.data());
          }
        });
}

}  // namespace platform

// The audio layer over CoreAudio's hardware abstraction layer, called directly.
#include <CoreAudio/CoreAudio.h>
#include <dispatch/dispatch.h>

#include <vector>

#include "platform/audio_hal.h"

namespace platform {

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
          std::vector<AudioObjectPropertyAddress> addresses;
          for (UInt32 i = 0; i < count; ++i) {
              addresses.push_back({changed[i].mSelector, changed[i].mScope, changed[i].mElement});
          }
          listener(count, addresses.data());
        });
}

}  // namespace platform

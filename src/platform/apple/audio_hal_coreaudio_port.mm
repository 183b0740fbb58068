// The calls of audio_hal_coreaudio_port.h over CoreAudio's hardware abstraction layer.
#import <Foundation/Foundation.h>

#include <Block.h>
#include <CoreAudio/CoreAudio.h>
#include <dispatch/dispatch.h>

#include <vector>

#include "platform/apple/audio_hal_coreaudio_port.h"

namespace platform::coreaudio {

// The seam's own constants are the system's values, so they are passed through as they are.
static_assert(audioSystemObject == kAudioObjectSystemObject);
static_assert(defaultInputDeviceSelector == kAudioHardwarePropertyDefaultInputDevice);
static_assert(deviceIsRunningSomewhereSelector == kAudioDevicePropertyDeviceIsRunningSomewhere);
static_assert(globalScope == kAudioObjectPropertyScopeGlobal);
static_assert(mainElement == kAudioObjectPropertyElementMain);
static_assert(fourCharCode("!siz") == kAudioHardwareBadPropertySizeError);
// The process objects' selectors are spelled out where they are used, because the deployment
// target is older than the headers that name them; here they are checked where they exist.
#if defined(MAC_OS_VERSION_14_2)
static_assert(fourCharCode("prs#") == kAudioHardwarePropertyProcessObjectList);
static_assert(fourCharCode("ppid") == kAudioProcessPropertyPID);
static_assert(fourCharCode("pbid") == kAudioProcessPropertyBundleID);
static_assert(fourCharCode("piri") == kAudioProcessPropertyIsRunningInput);
#endif

namespace {

::AudioObjectPropertyAddress native(const AudioObjectPropertyAddress& address) {
    return {address.selector, address.scope, address.element};
}

}  // namespace

bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    const ::AudioObjectPropertyAddress where = native(address);
    return AudioObjectHasProperty(object, &where) != 0;
}

std::int32_t propertySize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          std::uint32_t& size) {
    const ::AudioObjectPropertyAddress where = native(address);
    UInt32 bytes = 0;
    const OSStatus status = AudioObjectGetPropertyDataSize(object, &where, 0, nullptr, &bytes);
    size = bytes;
    return status;
}

std::int32_t readProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          std::uint32_t& size, void* data) {
    const ::AudioObjectPropertyAddress where = native(address);
    UInt32 bytes = size;
    const OSStatus status = AudioObjectGetPropertyData(object, &where, 0, nullptr, &bytes, data);
    size = bytes;
    return status;
}

std::optional<std::string> readString(AudioObjectID object,
                                      const AudioObjectPropertyAddress& address) {
    const ::AudioObjectPropertyAddress where = native(address);
    CFStringRef string = nullptr;
    UInt32 size = sizeof string;
    if (AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &string) != noErr ||
        size != sizeof string || string == nullptr)
        return std::nullopt;
    std::optional<std::string> text;
    char buffer[512];
    if (CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8) &&
        buffer[0] != '\0')
        text = buffer;
    CFRelease(string);
    return text;
}

std::int32_t addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                         PropertyListener listener, ListenerToken& token) {
    const ::AudioObjectPropertyAddress where = native(address);
    // The block holds its own copy of the listener: a block keeps a captured reference as a bare
    // address, which outlives what it points to. Our copy of the block is what takes it back.
    AudioObjectPropertyListenerBlock block = Block_copy(^(
        UInt32 count, const ::AudioObjectPropertyAddress* changed) {
      @autoreleasepool {
          std::vector<AudioObjectPropertyAddress> addresses;
          for (UInt32 i = 0; i < count; ++i) {
              addresses.push_back({changed[i].mSelector, changed[i].mScope, changed[i].mElement});
          }
          listener(count, addresses.data());
      }
    });
    const OSStatus status =
        AudioObjectAddPropertyListenerBlock(object, &where, dispatch_get_main_queue(), block);
    if (status != noErr) {
        Block_release(block);
        return status;
    }
    token = reinterpret_cast<ListenerToken>(block);
    return noErr;
}

void removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                    ListenerToken token) {
    const ::AudioObjectPropertyAddress where = native(address);
    auto block = reinterpret_cast<AudioObjectPropertyListenerBlock>(token);
    // An object that is gone has dropped its listeners already and says so; ours goes either way.
    AudioObjectRemovePropertyListenerBlock(object, &where, dispatch_get_main_queue(), block);
    Block_release(block);
}

}  // namespace platform::coreaudio

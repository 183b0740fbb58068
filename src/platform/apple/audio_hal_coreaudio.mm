// The audio layer over CoreAudio's hardware abstraction layer, called directly.
#import <Foundation/Foundation.h>

#include <CoreAudio/CoreAudio.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_hal.h"

namespace platform {

// The seam's own constants are the system's values, so they are passed through as they are.
static_assert(audioSystemObject == kAudioObjectSystemObject);
static_assert(defaultInputDeviceSelector == kAudioHardwarePropertyDefaultInputDevice);
static_assert(deviceIsRunningSomewhereSelector == kAudioDevicePropertyDeviceIsRunningSomewhere);
static_assert(globalScope == kAudioObjectPropertyScopeGlobal);
static_assert(mainElement == kAudioObjectPropertyElementMain);

namespace {

// Process objects, from macOS 14.2 on. The values are spelled out because the deployment target is
// older than the headers that name them; the system's own names are checked where they exist.
constexpr AudioObjectPropertySelector processObjectList = 'prs#';
constexpr AudioObjectPropertySelector processPID = 'ppid';
constexpr AudioObjectPropertySelector processBundleID = 'pbid';
constexpr AudioObjectPropertySelector processIsRunningInput = 'piri';
#if defined(MAC_OS_VERSION_14_2)
static_assert(processObjectList == kAudioHardwarePropertyProcessObjectList);
static_assert(processPID == kAudioProcessPropertyPID);
static_assert(processBundleID == kAudioProcessPropertyBundleID);
static_assert(processIsRunningInput == kAudioProcessPropertyIsRunningInput);
#endif

constexpr ::AudioObjectPropertyAddress global(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Asked once: a system that lists its processes lists them for good.
bool listsProcesses() {
    static const bool lists = [] {
        const ::AudioObjectPropertyAddress address = global(processObjectList);
        return AudioObjectHasProperty(kAudioObjectSystemObject, &address) != 0;
    }();
    return lists;
}

std::vector<AudioObjectID> processObjects() {
    const ::AudioObjectPropertyAddress address = global(processObjectList);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) !=
        noErr)
        return {};
    std::vector<AudioObjectID> objects(size / sizeof(AudioObjectID));
    size = static_cast<UInt32>(objects.size() * sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                   objects.data()) != noErr)
        return {};
    objects.resize(size / sizeof(AudioObjectID));
    return objects;
}

template <typename Value>
bool readProcess(AudioObjectID process, AudioObjectPropertySelector selector, Value& value) {
    const ::AudioObjectPropertyAddress address = global(selector);
    UInt32 size = sizeof value;
    return AudioObjectGetPropertyData(process, &address, 0, nullptr, &size, &value) == noErr &&
           size == sizeof value;
}

std::optional<std::string> bundleIdentifierOf(AudioObjectID process) {
    CFStringRef bundle = nullptr;
    if (!readProcess(process, processBundleID, bundle) || bundle == nullptr) return std::nullopt;
    std::optional<std::string> text;
    char buffer[512];
    if (CFStringGetCString(bundle, buffer, sizeof buffer, kCFStringEncodingUTF8) &&
        buffer[0] != '\0')
        text = buffer;
    CFRelease(bundle);
    return text;
}

// The process objects whose running input a listener watches; touched on the main queue only.
using Watched = std::shared_ptr<std::set<AudioObjectID>>;

// A process object's running input can change without the list changing, so each object gets a
// listener of its own as it appears. An object that goes away takes its listener with it.
void watchProcesses(const Watched& watchedSet, const std::function<void()>& onChange) {
    std::set<AudioObjectID>& watched = *watchedSet;
    const std::vector<AudioObjectID> objects = processObjects();
    std::erase_if(watched, [&](AudioObjectID id) {
        return std::find(objects.begin(), objects.end(), id) == objects.end();
    });
    for (AudioObjectID process : objects) {
        if (!watched.insert(process).second) continue;
        const ::AudioObjectPropertyAddress address = global(processIsRunningInput);
        AudioObjectAddPropertyListenerBlock(
            process, &address, dispatch_get_main_queue(),
            ^(UInt32, const ::AudioObjectPropertyAddress*) {
              @autoreleasepool {
                  onChange();
              }
            });
    }
}

}  // namespace

std::vector<Recording> recordingsOf(AudioObjectID) {
    // The system says which processes run input, not on which device; and before 14.2 nothing
    // says who records at all.
    if (!listsProcesses()) return {Recording{}};
    std::vector<Recording> recordings;
    for (AudioObjectID process : processObjects()) {
        UInt32 input = 0;
        if (!readProcess(process, processIsRunningInput, input) || input == 0) continue;
        Recording who;
        pid_t pid = 0;
        if (readProcess(process, processPID, pid) && pid > 0) who.pid = pid;
        who.appId = bundleIdentifierOf(process);
        recordings.push_back(std::move(who));
    }
    return recordings;
}

void addRecordingsListener(std::function<void()> onChange) {
    if (!listsProcesses()) return;
    const Watched watched = std::make_shared<std::set<AudioObjectID>>();
    watchProcesses(watched, onChange);
    const ::AudioObjectPropertyAddress address = global(processObjectList);
    AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &address,
                                        dispatch_get_main_queue(),
                                        ^(UInt32, const ::AudioObjectPropertyAddress*) {
                                          @autoreleasepool {
                                              watchProcesses(watched, onChange);
                                              onChange();
                                          }
                                        });
}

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

// CoreAudio's objects and properties held in memory, in place of the system's calls; listeners
// fire from a thread of their own, as the system's do.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/apple/audio_hal_coreaudio_port.h"

namespace fakes {

struct CoreAudio {
    using Key = std::pair<platform::AudioObjectID, std::uint32_t>;  // object, selector

    // Guards everything below: the bookkeeping reads on the main thread while listeners fire on
    // another, and a test changes properties in between.
    std::mutex lock;
    // A property that is in none of these does not exist; an object none names does not either.
    std::map<Key, std::uint32_t> values;
    std::map<Key, std::vector<platform::AudioObjectID>> lists;
    std::map<Key, std::string> strings;

    // The next this many reads of a list's data fail.
    int failingListReads = 0;
    // Run once, after the next read of a list's size: the list changing in between.
    std::function<void()> afterSizeRead;
    // A list read with too little room is cut to fit, as the system does; or it fails.
    bool shortListReadsFail = false;

    struct Listener {
        platform::AudioObjectID object;
        std::uint32_t selector;
        platform::PropertyListener listener;
    };
    std::map<platform::coreaudio::ListenerToken, Listener> listeners;
    platform::coreaudio::ListenerToken lastToken = 0;

    std::size_t listenersOn(platform::AudioObjectID object, std::uint32_t selector);
    // Calls every listener of the property from a thread of its own; returns once they returned.
    void fire(platform::AudioObjectID object, std::uint32_t selector);
    // No object, no listener.
    void clear();
};

CoreAudio& coreAudio();

}  // namespace fakes

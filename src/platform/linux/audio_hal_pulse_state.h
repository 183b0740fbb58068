// The PulseAudio backend's shared state: the connection, the mirror of the server's sources and
// streams, and the listeners, with the lock that guards each; and what its parts ask of each other.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_hal.h"
#include "platform/dispatch.h"

namespace platform::pulse {

// Device ids name sources by their names, numbered from 2 on (past 0, no object, and 1, the system
// object) in the order first seen and never reused. The server renumbers its sources whenever it
// restarts, so its own index would name another source afterwards.
constexpr AudioObjectID firstDevice = 2;

// No read may hold up a detection cycle for longer, whatever state the server is in.
constexpr auto readLimit = std::chrono::milliseconds(250);

struct Listener {
    std::string source;
    AudioObjectPropertyAddress address;
    PropertyListener callback;
};

// A source that listeners follow, and its running state as last told.
struct Watched {
    std::string source;
    bool running = false;
};

// One source as the server last described it.
struct Source {
    std::uint32_t index = 0;
    std::string name;
    bool running = false;
};

// One recording stream (a source output): the source it records from, whether it is corked (then
// it records nothing), and who it is for, as far as the server vouches for that.
struct Output {
    std::uint32_t index = 0;
    std::uint32_t source = PA_INVALID_INDEX;
    bool corked = false;
    Recording who;

    bool operator==(const Output&) const = default;
};

// The mirror as it stood when every query it had asked was answered. One change on the server
// comes as several events whose answers arrive one by one, and between them the mirror is half
// old, half new: reads and listeners see whole bursts only.
struct View {
    std::optional<std::string> defaultSource;
    std::vector<Source> sources;
    std::vector<Output> outputs;
};

// What the server has, kept up to date by its events, so that a read costs no round trip. It is
// rebuilt for every connection from a full query, and answers reads only once the whole of that
// query is in.
struct Mirror {
    pa_context* of = nullptr;
    // Answers of the rebuild still to come: subscription, server, source list, source output list.
    int pending = 0;
    std::optional<std::string> defaultSource;
    std::vector<Source> sources;
    std::vector<Output> outputs;
    int asked = 0;  // queries that events made, not yet answered
    std::optional<View> view;
    // A new default that waits for its source's state: the source in use keeps answering as the
    // default until the new one is heard of, or for a second at most.
    std::optional<std::string> nextDefault;
    Clock::time_point nextDefaultSince;
    // The source in use that reads as running while a switch of the default is under way, and
    // the source whose state ends that: the server tells of the old default going idle as its
    // stream moves, and of the new one running, in answers that may come in two views. Held for a
    // second at most, as nextDefault is.
    bool holding = false;
    std::string heldSource;
    std::optional<std::string> holdEndsWith;
    Clock::time_point holdingSince;
};

// What one source query found; filled on the loop thread, read by the caller.
struct SourceAnswer {
    bool done = false;
    bool found = false;
    std::string name;
    bool running = false;
};

// The connection, the mirror and the watched sources. The threaded main loop's lock guards the
// library's objects, the mirror, listeners and watched; mutex guards what the loop thread hands to
// a waiting caller; namesMutex guards the device names.
struct Pulse {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    Mirror mirror;
    std::vector<Listener> listeners;
    std::vector<Watched> watched;
    // Listeners of which source is the default, and the default as they were last told of it.
    std::vector<PropertyListener> defaultListeners;
    std::optional<std::string> toldDefault;
    std::vector<std::function<void()>> recordingsListeners;
    // One notice of changed recordings waits on the main queue at a time: the cycle it brings reads
    // whatever changed since.
    std::atomic<bool> recordingsNoticePending = false;

    std::mutex mutex;
    std::condition_variable answered;
    std::uint64_t stateChanges = 0;

    std::mutex namesMutex;
    std::vector<std::string> deviceNames;  // device id - firstDevice
};

// The one state, made with its loop thread on first use. It lives as long as the process: the
// loop thread may still be in a callback at exit.
Pulse& state();

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
    void unlock() { pa_threaded_mainloop_unlock(loop_); }
    void relock() { pa_threaded_mainloop_lock(loop_); }

private:
    pa_threaded_mainloop* loop_;
};

// The connection (audio_hal_pulse_connection.cpp).

// How many times the connection's state changed or an answer came: a waiter compares it.
std::uint64_t stateChangesSoFar();

// Waits, with the loop unlocked so that its thread can answer, until done() or the deadline.
template <typename Done>
bool waitUntil(LoopLock& lock, Clock::time_point deadline, Done done) {
    Pulse& p = state();
    lock.unlock();
    bool met;
    {
        std::unique_lock guard(p.mutex);
        met = p.answered.wait_until(guard, deadline, done);
    }
    lock.relock();
    return met;
}

// A ready connection, made anew when there is none or the server went away. Called with the loop
// locked; gives up at the deadline.
pa_context* connected(LoopLock& lock, Clock::time_point deadline);

// One source, by name or as the default one: from the mirror when it is good, otherwise from the
// server within the read limit.
std::optional<SourceAnswer> querySource(const std::optional<std::string>& name);

// The mirror (audio_hal_pulse_mirror.cpp). All of it runs with the loop lock held.

// Whether the mirror may answer reads: its connection is the one in use and ready, and everything
// its rebuild asked for has come in.
bool mirrorIsGood(const Pulse& p);
// Answers of the connection the mirror is kept for, and only those, change it.
bool mirrors(pa_context* context);
const Source* viewedSource(std::string_view name);
// Whether a source reads as running: as the view has it, or held so.
bool readsRunning(const Source& source);
// Ends a hold that has had its second; makes a new default that has waited its second the one
// that reads see. Each tells the listeners what changed.
void expireHold();
void promoteDueDefault();
// Without a server no source runs and nothing records; and the next server numbers its sources
// anew.
void forgetSources(Pulse& p);
// Subscribes to the connection's events and asks for everything anew.
void rebuildMirror(pa_context* context);

}  // namespace platform::pulse

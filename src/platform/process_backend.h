// What the child processes' common body in posix/ asks of each platform: how a child's end is
// watched, waited for and signalled, and how our descriptors are kept from it.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace platform {

struct ChildState {
    pid_t pid = -1;
    // Reports this very child's end, even once its pid is reused: a pidfd on Linux, a kqueue on
    // macOS that also reports the pipe and the wake-up. -1 where the system gives none; the child's
    // end is then found by looking now and then.
    int endWatch = -1;
    bool pipeWatched = false;  // the end watch reports the pipe too
    int pipe = -1;             // our end of the child's standard output
    int wake[2] = {-1, -1};    // terminate tells the waiter through this
    std::size_t outputLimit = 0;

    // Guards reaping against signalling, so that a reaped pid, free for reuse, is never signalled.
    std::mutex reaping;
    bool reaped = false;
    int status = -1;  // stays -1 when the child's end could not be had

    std::string collected;
    bool overflowed = false;

    ~ChildState();
};

// What one wait saw.
struct Readiness {
    bool pipe = false;
    bool wake = false;
    bool ended = false;
};

namespace backend {

// A pipe whose two ends are close-on-exec.
bool cloexecPipe(int fds[2]);

// Has the spawn close every descriptor but the child's standard ones, whatever part of this
// process opened them without close-on-exec.
void keepDescriptorsOurs(posix_spawn_file_actions_t& actions, short& flags);

// The end watch of a child just spawned, or -1.
int watchEnd(ChildState& child);

// Waits up to waitMs (for ever when negative) for output, a wake-up or the child's end.
Readiness waitForChange(ChildState& child, bool open, int waitMs);

// Reaps the child that has ended; waitid's result.
int waitForEnd(ChildState& child, siginfo_t& info);

// Sends the signal through the end watch, which names this very child; false where it cannot.
bool signalThroughWatch(ChildState& child, int signal);

}  // namespace backend

// Waits as waitForChange does, with poll: on the wake-up, the pipe while open, and a descriptor
// that becomes readable at the child's end (-1: the end is looked for every 50 ms).
Readiness pollForChange(ChildState& child, bool open, int waitMs, int endReadable);

}  // namespace platform

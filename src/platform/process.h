// Child processes: started without a shell, standard output collected, standard error discarded.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ChildState;
using ChildProcess = std::shared_ptr<ChildState>;

// Starts the program at the absolute path with these arguments (argv[0] is the path). Standard
// input, environment and working directory are ours; standard output goes into a pipe and standard
// error to the null device; no other descriptor of ours is passed on. Absent when the program
// cannot be started.
std::optional<ChildProcess> launch(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::size_t outputLimit);

// Returns once the child has ended, and reaps it. Collects its output meanwhile, so that a child
// with much to say is never stuck on a full pipe.
void waitUntilExit(const ChildProcess& child);

// Asks the child to end (SIGTERM) and returns at once; a child still there two seconds later is
// killed. Never signals a child that has been reaped.
void terminate(const ChildProcess& child);

// Once waitUntilExit has returned: 0 only for a normal end with exit code 0, 128 plus the signal
// for a child that a signal ended, -1 when how it ended could not be learnt.
int terminationStatus(const ChildProcess& child);

// Once waitUntilExit has returned: all that the child wrote to its standard output, or absent when
// that was more than the output limit.
std::optional<std::string> output(const ChildProcess& child);

}  // namespace platform

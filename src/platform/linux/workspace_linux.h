// Parsing inside the Linux workspace backend, reachable for tests of names no test can create.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The desktop application id of a systemd unit that a desktop launched an application in, such as
// app-gnome-org.gnome.Maps-4711.scope; absent for any other unit.
std::optional<std::string> appIdFromUnit(std::string_view unit);

// A snap's application, from the systemd scope that snapd runs it in, such as
// snap.slack.slack-<uuid>.scope; the instance is the snap's name, with _<key> for a parallel
// install.
struct SnapApp {
    std::string instance;
    std::string app;
};
std::optional<SnapApp> snapFromUnit(std::string_view unit);

// The unit a process runs in: the last part of the last hierarchy's path in /proc/PID/cgroup. A
// cgroup removed while the process is still in it is marked " (deleted)", and is still its unit.
std::string_view unitOfCgroup(std::string_view cgroup);

// The desktop id of a package that installs its program at a fixed path, from the target of
// /proc/PID/exe; a program replaced by an upgrade while it runs shows " (deleted)" and is still
// that program.
std::optional<std::string> knownProgramIdOf(std::string_view exe);

// How a listing learns what changed since the one before. Every process and thread takes the next
// pid of one allocator, and /proc/loadavg names the last one it gave in our pid namespace; so
// unless a process that matters ended, whatever started is among the pids given since, and only
// those are looked at. The others that ended are dropped by a walk of all of /proc now and then:
// once enough processes started since the last one that those left behind could weigh, or after
// a while in any case.
struct ListingClues {
    std::optional<long> lastPid;    // given by now; absent when it could not be read
    std::optional<long> listedPid;  // given by the previous listing; absent before the first
    bool ended = false;             // a watched process ended, or could not be watched
    bool watched = false;           // every end that matters is watched
    std::chrono::steady_clock::duration sinceWalk{};  // since the last walk of all of /proc
    std::size_t startedSinceWalk = 0;                 // processes first seen since
};

enum class Walk { given, all };

// Past this many pids given since, or when the allocator wrapped round, a walk of all costs less.
constexpr long givenLimit = 2048;
constexpr std::size_t walkAfterStarted = 256;
constexpr auto walkEvery = std::chrono::minutes(5);
// However many processes matter, no more ends than this are watched; past it, every listing walks
// all of /proc.
constexpr std::size_t maxWatches = 64;

Walk planWalk(const ListingClues& clues);

// The last pid given, from the text of /proc/loadavg ("0.00 0.01 0.05 1/123 4567").
std::optional<long> lastPidOf(std::string_view loadavg);

}  // namespace platform

// Who a Linux process is as an application: the id its flatpak sandbox, its systemd unit, its
// environment or its program gives it, and the name of that id's desktop entry. The parsers are
// reachable for tests of names no test can create.
#pragma once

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

struct Identity {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> desktopName;
    // An exec sets the new command name before the new environment is in place, so an empty
    // environment may just not be there yet: such an answer is asked again next time.
    bool settled = true;
    // Only the sandbox was asked, and named nothing: what the other sources say is still to learn.
    bool partial = false;
};

// How far a process is looked at: by every source, or by its sandbox alone, which names a
// sandboxed program for a few microseconds less than all of them together.
enum class Sources { all, sandboxOnly };

// Who the process named pid below the /proc descriptor proc is: fixed when it execs, so worth
// keeping. Absent when the process vanished while it was being looked at.
std::optional<Identity> identify(int proc, const std::string& pid, Sources sources = Sources::all);

}  // namespace platform

// Processes standing for applications: a program under a chosen name, or one launched from a
// desktop entry (the Zoom and Slack fixtures), idle or recording.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/child.h"

namespace support {

// A copy of sleep under another name, so that the kernel's command name is that name.
class NamedProgram {
public:
    explicit NamedProgram(const std::string& name) {
        char dir[] = "/tmp/mm-program-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ / name;
        std::filesystem::copy_file("/bin/sleep", path_);
    }
    ~NamedProgram() { std::filesystem::remove_all(dir_); }
    NamedProgram(const NamedProgram&) = delete;
    NamedProgram& operator=(const NamedProgram&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path dir_, path_;
};

// A program running under a chosen name for a minute, such as a browser the monitor should ask.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& name)
        : program_(name), child_(program_.path(), {name, "60"}) {}

private:
    NamedProgram program_;
    Child child_;
};

inline const std::string zoomDesktop = std::string(MM_FIXTURES) + "/us.zoom.xos.desktop";
inline const std::string slackDesktop = std::string(MM_FIXTURES) + "/slack.desktop";

// A shell command started the way a desktop launches an application: the desktop file in the
// environment, and the pid variable naming the shell, which the command then replaces
// ("self"), another pid, or absent (""). The audio server of the test is passed on.
inline std::unique_ptr<Child> launchedCommand(const std::string& pidValue,
                                              const std::string& command,
                                              const std::string& desktopFile) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "GIO_LAUNCHED_DESKTOP_FILE=" + desktopFile};
    if (const char* server = std::getenv("PULSE_SERVER"))
        env.push_back(std::string("PULSE_SERVER=") + server);
    const std::string setPid = pidValue == "self" ? "export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; "
                               : pidValue.empty()
                                   ? ""
                                   : "export GIO_LAUNCHED_DESKTOP_FILE_PID=" + pidValue + "; ";
    return std::make_unique<Child>(
        "/bin/sh", std::vector<std::string>{"sh", "-c", setPid + command}, &env, "/dev/null");
}

// A sleep launched from a desktop entry, standing for the application it names.
inline std::unique_ptr<Child> launched(const std::string& pidValue,
                                       const std::string& program = "/bin/sleep",
                                       const std::string& desktopFile = zoomDesktop) {
    return launchedCommand(pidValue, "exec " + program + " 60", desktopFile);
}

// The application of the desktop entry recording from a source in its own process.
inline std::unique_ptr<Child> launchedRecording(const std::string& desktopFile = zoomDesktop,
                                                const std::string& source = "mm_test_mic") {
    return launchedCommand("self", "exec /usr/bin/pacat --record --device=" + source,
                           desktopFile);
}

// The application of the desktop entry with a helper process of its own that records, as
// Electron applications record: the helper is not the application by itself, only its parent is.
inline std::unique_ptr<Child> launchedWithRecordingHelper(
    const std::string& desktopFile, const std::string& source = "mm_test_mic") {
    return launchedCommand(
        "self", "/usr/bin/pacat --record --device=" + source + " & exec /bin/sleep 60",
        desktopFile);
}

// The pids of a process's children, as the kernel lists them.
inline std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t child; file >> child;) children.push_back(child);
    return children;
}

}  // namespace support

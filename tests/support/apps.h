// Processes standing for applications: a program under a chosen name, or one launched from a
// desktop entry (the Zoom fixture).
#pragma once

#include <stdlib.h>

#include <filesystem>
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

// A sleep started the way a desktop launches an application: the desktop file in the environment,
// and the pid variable naming the process itself ("self"), another pid, or absent ("").
inline std::unique_ptr<Child> launched(const std::string& pidValue,
                                       const std::string& program = "/bin/sleep",
                                       const std::string& desktopFile = zoomDesktop) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "GIO_LAUNCHED_DESKTOP_FILE=" + desktopFile};
    const std::string setPid = pidValue == "self" ? "export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; "
                               : pidValue.empty()
                                   ? ""
                                   : "export GIO_LAUNCHED_DESKTOP_FILE_PID=" + pidValue + "; ";
    return std::make_unique<Child>(
        "/bin/sh", std::vector<std::string>{"sh", "-c", setPid + "exec " + program + " 60"}, &env);
}

}  // namespace support

// What this process holds right now: children (zombies included), descriptors and threads, read in
// ways that work on Linux and on macOS alike where the system allows.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <libproc.h>
#else
#include <dirent.h>

#include <fstream>
#include <sstream>
#endif

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace support {

// Descriptors are handed out lowest first, so a leak shows below this long before it could reach
// it; scanning up to the limit itself, a million here, would take most of a second.
constexpr int highestDescriptorLooked = 4096;

inline int openDescriptors() {
    int count = 0;
    for (int fd = 0; fd < highestDescriptorLooked; ++fd) count += fcntl(fd, F_GETFD) != -1;
    return count;
}

// No child at all, running or a zombie. Reaps one zombie if there is one, which only a failing
// test has.
inline bool noChildren() {
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

#if defined(__APPLE__)
inline int threads() {
    proc_taskinfo info{};
    const int size = proc_pidinfo(getpid(), PROC_PIDTASKINFO, 0, &info, sizeof info);
    return size == static_cast<int>(sizeof info) ? info.pti_threadnum : -1;
}

inline int children() {
    std::vector<pid_t> pids(4096);
    const int bytes = proc_listpids(PROC_PPID_ONLY, static_cast<uint32_t>(getpid()), pids.data(),
                                    static_cast<int>(pids.size() * sizeof(pid_t)));
    return bytes < 0 ? -1 : bytes / static_cast<int>(sizeof(pid_t));
}
#else
inline int entriesIn(const std::string& path) {
    int count = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

inline int threads() {
    return entriesIn("/proc/self/task");
}

inline int children() {
    int count = 0;
    const std::string self = std::to_string(getpid());
    if (DIR* dir = opendir("/proc")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            // A process that ends while it is read fails the read with ESRCH, which a stream
            // would throw; it is no child any more.
            const int fd = open((std::string("/proc/") + entry->d_name + "/stat").c_str(),
                                O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char buffer[1024];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            close(fd);
            if (n <= 0) continue;
            const std::string text(buffer, static_cast<std::size_t>(n));
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::string state, parent;
            std::istringstream(text.substr(close + 1)) >> state >> parent;
            count += parent == self;
        }
        closedir(dir);
    }
    return count;
}
#endif

// Polls until the condition holds or the time is up.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace support

// What this process holds right now: children (zombies included), descriptors and threads.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace support {

inline int entriesIn(const std::string& path) {
    int count = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

inline int openDescriptors() {
    return entriesIn("/proc/self/fd") - 1;
}  // less the listing's own
inline int threads() {
    return entriesIn("/proc/self/task");
}

inline int children() {
    int count = 0;
    const std::string self = std::to_string(getpid());
    if (DIR* dir = opendir("/proc")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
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

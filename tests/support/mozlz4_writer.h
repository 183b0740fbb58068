// Writes Firefox session files for tests: "mozLz40\0", the size, the JSON as one LZ4 block; and
// a lock held on a file by another process, as a running Firefox holds its profile's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/lz4.h"

namespace support {

inline std::string mozLz4Header(std::uint32_t size) {
    std::string out("mozLz40\0", 8);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(size >> shift));
    return out;
}

// Compressed by the platform's LZ4 library.
inline std::string mozLz4(const std::string& json) {
    return mozLz4Header(static_cast<std::uint32_t>(json.size())) + platform::compressLz4Block(json);
}

// One block of literals only, made by hand: a token whose high half counts them (15 and more
// bytes when there are 15 or more), then the literals. It checks the decoder apart from the
// compressor.
inline std::string mozLz4Literals(const std::string& json) {
    std::string block;
    const std::size_t n = json.size();
    block.push_back(static_cast<char>((n < 15 ? n : 15) << 4));
    if (n >= 15) {
        std::size_t rest = n - 15;
        for (; rest >= 255; rest -= 255) block.push_back(static_cast<char>(255));
        block.push_back(static_cast<char>(rest));
    }
    block += json;
    return mozLz4Header(static_cast<std::uint32_t>(n)) + block;
}

// A child process holding a write lock on the file for as long as this lives, under Firefox's
// command name where processes have one, as the Firefox holding a profile runs.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
#if defined(__linux__)
            prctl(PR_SET_NAME, "firefox");
#endif
            const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char done = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
            (void)!write(ready[1], &done, 1);
            for (;;) pause();
        }
        close(ready[1]);
        char done = 0;
        (void)!read(ready[0], &done, 1);
        close(ready[0]);
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    pid_t pid() const { return pid_; }
    void release() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace support

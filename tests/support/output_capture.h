// Redirects one of the process's standard streams into a temporary file while a test looks at it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace support {

class OutputCapture {
public:
    explicit OutputCapture(int fd = STDOUT_FILENO) : fd_(fd), file_(std::tmpfile()) {
        std::fflush(nullptr);
        saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        dup2(fileno(file_), fd_);
    }
    ~OutputCapture() {
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // What was written since the last call.
    std::string take() {
        std::fflush(nullptr);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = pread(fileno(file_), buffer, sizeof buffer, offset_)) > 0;
             offset_ += n) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int fd_;
    std::FILE* file_;
    int saved_ = -1;
    off_t offset_ = 0;
};

}  // namespace support

// Redirects the process's standard output into a temporary file while a test looks at it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace support {

class StdoutCapture {
public:
    StdoutCapture() : file_(std::tmpfile()) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What was written since the last call.
    std::string take() {
        std::fflush(stdout);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = pread(fileno(file_), buffer, sizeof buffer, offset_)) > 0;
             offset_ += n) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    std::FILE* file_;
    int saved_ = -1;
    off_t offset_ = 0;
};

}  // namespace support

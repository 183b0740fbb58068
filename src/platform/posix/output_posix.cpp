// Standard output over write(2): a line goes out whole, or what went out of it is taken back.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/output.h"

namespace platform {
namespace {

// Part of a line went out on an output that cannot be cut back, such as a pipe: the next line
// starts on a line of its own.
bool fragmentLeft = false;

// Where the next write to a regular file lands, to cut a torn line back to; absent for anything
// else.
struct FileEnd {
    off_t at = 0;
    bool appending = false;
};

bool fileEnd(FileEnd& end) {
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    end.appending = flags >= 0 && (flags & O_APPEND) != 0;
    end.at = end.appending ? info.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
    return end.at >= 0;
}

}  // namespace

bool writeLine(std::string_view line) {
    std::string text;
    if (fragmentLeft) text.push_back('\n');
    text.append(line);
    FileEnd end;
    const bool file = fileEnd(end);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A reader that set the pipe non-blocking still reads it in time; until then, wait as on
        // a blocking one.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        break;
    }
    if (done == text.size()) {
        fragmentLeft = false;
        return true;
    }
    if (done > 0) {
        const bool cut = file && ftruncate(STDOUT_FILENO, end.at) == 0 &&
                         (end.appending || lseek(STDOUT_FILENO, end.at, SEEK_SET) == end.at);
        if (!cut) fragmentLeft = true;
    }
    return false;
}

void writeNote(std::string_view line) {
    // A pipe that polls writable has a page free, and a write of up to a page into a pipe goes in
    // whole, so this write does not wait.
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
    ssize_t n;
    do {
        n = write(STDERR_FILENO, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace platform

// The reader watch: a thread of its own waits for the reader's end, then ends the process.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/reader.h"
#include "platform/reader_backend.h"

namespace platform {

void endWhenReaderGone() {
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        return;
    try {
        std::thread([] {
            // The signal the next write would bring; the process ends the same way, by default
            // action.
            if (waitForReaderEnd(STDOUT_FILENO)) kill(getpid(), SIGPIPE);
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the monitor still ends at its next line.
    }
}

}  // namespace platform

// The monitor's entry: a fresh state, unbuffered output, the schedule, then the main loop for good.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "core/cycle.h"
#include "core/scheduling.h"
#include "platform/dispatch.h"

namespace {

// The monitor takes no arguments, so its version is not asked of it but read from the binary:
// strings(1) finds this line. The leading NUL ends whatever bytes the linker placed before it,
// which would otherwise run into the line and hide it.
[[gnu::used]] const char versionText[] = "\0meeting-monitor " MM_VERSION;

// A closed standard descriptor would be the next one that anything opens, such as the audio
// library's wake-up pipe, and event lines would then be written into it.
void fillStandardDescriptors() {
    // Descriptors are handed out lowest first and the lower ones are open by then, so the null
    // device lands on fd itself.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

}  // namespace

int main() {
    fillStandardDescriptors();
    // A parent that ignores SIGCHLD hands that on, and then the kernel reaps the script tool's
    // children before anyone learns how they ended; the default setting keeps them waitable.
    signal(SIGCHLD, SIG_DFL);
    // Likewise a parent that ignores SIGPIPE would hand that on, and a monitor whose reader has
    // gone would then write into nothing for good instead of ending at its next line.
    signal(SIGPIPE, SIG_DFL);
    core::lastDetected = false;
    core::lastApp.clear();
    std::setbuf(stdout, nullptr);
    core::start(core::Intervals{}, core::evaluate);
    platform::runMainLoop();
    return 0;
}

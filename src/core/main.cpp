// The monitor's entry: --help and --version, a fresh state, unbuffered output, the schedule, then
// the main loop for good.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/cycle.h"
#include "core/scheduling.h"
#include "platform/dispatch.h"
#include "platform/reader.h"
#include "platform/workspace.h"
#include "recognition/native_apps.h"
#include "tabs/session_tabs.h"
#include "tabs/tab_collection.h"

namespace {

// The version line, also for strings(1) on the binary. The leading NUL ends whatever bytes the
// linker placed before it, which would otherwise run into the line and hide it.
[[gnu::used]] const char versionText[] = "\0meeting-monitor " MM_VERSION;

constexpr std::string_view homepage = MM_HOMEPAGE;

constexpr std::string_view usage =
    "Usage: meeting-monitor [-h | --help | --version]\n"
    "\n"
    "Runs in the background and writes one JSON line to standard output each time the user's\n"
    "online meeting starts or ends: a meeting tab in a browser, or a meeting application while it\n"
    "records from the microphone. Until a meeting starts it writes nothing. It is meant to be\n"
    "started by another program that reads its output; it ends on SIGTERM or SIGINT (Ctrl-C), or\n"
    "when that reader is gone.\n"
    "\n"
    "  -h, --help  print this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "With MEETING_MONITOR_EXPLAIN=1 in the environment, one line on standard error before each\n"
    "event says what decided it.\n"
    "\n"
    "The lines and how to read them: man meeting-monitor, and protocol.md with its JSON Schema in\n"
    "/usr/share/doc/meeting-monitor (docs/ in the sources).\n";

// Only a lone -h, --help or --version is an option. Its parents start the monitor without
// arguments, and whatever else a parent passes leaves it monitoring as always.
bool answeredOption(int argc, char** argv) {
    if (argc != 2) return false;
    const std::string_view option = argv[1];
    if (option == "--version") {
        std::fputs(versionText + 1, stdout);
        std::fputc('\n', stdout);
    } else if (option == "--help" || option == "-h") {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        if (!homepage.empty()) std::printf("\nHome page: %s\n", MM_HOMEPAGE);
    } else {
        return false;
    }
    return true;
}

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

int main(int argc, char** argv) {
    platform::shareOneAllocationPool();
    fillStandardDescriptors();
    if (answeredOption(argc, argv)) return std::fflush(stdout) == 0 ? 0 : 1;
    // A parent that ignores SIGCHLD hands that on, and then the kernel reaps the script tool's
    // children before anyone learns how they ended; the default setting keeps them waitable.
    signal(SIGCHLD, SIG_DFL);
    // Likewise a parent that ignores SIGPIPE would hand that on, and a monitor whose reader has
    // gone would then write into nothing for good instead of ending at its next line.
    signal(SIGPIPE, SIG_DFL);
    // A shell without job control starts a background job with SIGINT and SIGQUIT ignored, and a
    // parent may leave SIGTERM ignored; each must end the monitor all the same. SIGHUP stays as
    // inherited: nohup ignores it on purpose, so that what it starts outlives the terminal.
    for (const int number : {SIGINT, SIGQUIT, SIGTERM}) signal(number, SIG_DFL);
    // A blocked signal is inherited too, and would wait for good.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&ending, number);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    const char* explain = std::getenv("MEETING_MONITOR_EXPLAIN");
    core::explaining = explain && std::string_view(explain) == "1";
    core::lastDetected = false;
    core::lastApp.clear();
    std::setbuf(stdout, nullptr);
    platform::endWhenReaderGone();
    // Watched from the first cycle on, which start runs.
    tabs::onSessionChange(core::sessionChanged);
    // Only these applications' ends change an answer; the listing watches them and need not
    // walk every process each cycle to see the others go.
    platform::watchEndsOf([](const platform::RunningApplication& app) {
        return recognition::isMeetingApplication(app) || tabs::isScriptableBrowser(app);
    });
    core::start(core::Intervals{}, core::evaluate);
    platform::runMainLoop();
    return 0;
}

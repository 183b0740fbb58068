// The script runner's cost over a bare spawn-and-wait of the same child, measured in one run: pairs
// of runs alternate, and the medians of both and their ratio are printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tabs/script_runner.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double bare(const char* script) {
    const auto start = Clock::now();
    char* argv[] = {const_cast<char*>(MM_BENCH_TOOL), const_cast<char*>("-e"),
                    const_cast<char*>(script), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    posix_spawn(&pid, MM_BENCH_TOOL, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double runner(const char* script) {
    const auto start = Clock::now();
    tabs::runAppleScript(script);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const char* script = "mode:print:https://github.com/, https://us02web.zoom.us/j/85512345678";
    std::vector<double> bareRuns, runnerRuns;
    for (int i = 0; i < 20; ++i) bare(script), runner(script);  // warm-up
    for (int i = 0; i < 300; ++i) {
        bareRuns.push_back(bare(script));
        runnerRuns.push_back(runner(script));
    }
    const double b = median(bareRuns), r = median(runnerRuns);
    std::printf("bare spawn-and-wait median %.0f us, runner median %.0f us, ratio %.3f\n", b, r,
                r / b);
    return 0;
}

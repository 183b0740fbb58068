// Keeps a number of sleeping processes, as a busy desktop has, for measuring what each costs a
// listing: forks them, says "ready" on standard output, and ends them all on SIGTERM or SIGINT.
// They also end when this process dies, however it dies.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    // Blocked before the forks, so that no ending signal is lost in between.
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    const pid_t parent = getpid();
    std::vector<pid_t> children;
    for (long i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            sigprocmask(SIG_UNBLOCK, &ending, nullptr);
            for (;;) pause();
        }
        children.push_back(pid);
    }
    std::printf("ready %zu\n", children.size());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    for (const pid_t pid : children) kill(pid, SIGKILL);
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);
    return 0;
}

// A child process that a test starts and that is ended and reaped when the test is done with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace support {

// A pipe whose ends no program started later inherits. pipe2 is Linux's; macOS has only the two
// steps.
inline int cloexecPipe(int fds[2]) {
    if (pipe(fds) != 0) return -1;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

class Child {
public:
    // Starts path with argv (argv[0] included); env replaces the environment when given, and
    // output, when given, is the file that takes the child's standard output and error.
    Child(const std::string& path, const std::vector<std::string>& argv,
          const std::vector<std::string>* env = nullptr, const char* output = nullptr) {
        std::vector<char*> args, vars;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (env) {
            for (const auto& v : *env) vars.push_back(const_cast<char*>(v.c_str()));
            vars.push_back(nullptr);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output) {
            posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_APPEND,
                                             0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, args.data(),
                        env ? vars.data() : environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Waits for the child to end by itself; its wait status.
    int wait() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Whether unshare(1) with these options can run a program here: a build root (chroot) gives no
// user namespace and no private mounts, and a normal user no pid namespace without a user one.
inline bool unshareWorks(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"unshare"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("/bin/true");
    Child probe("/usr/bin/unshare", argv);
    const int status = probe.wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace support

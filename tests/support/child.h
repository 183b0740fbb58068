// A child process that a test starts and that is ended and reaped when the test is done with it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace support {

class Child {
public:
    // Starts path with argv (argv[0] included); env replaces the environment when given.
    Child(const std::string& path, const std::vector<std::string>& argv,
          const std::vector<std::string>* env = nullptr) {
        std::vector<char*> args, vars;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (env) {
            for (const auto& v : *env) vars.push_back(const_cast<char*>(v.c_str()));
            vars.push_back(nullptr);
        }
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, args.data(),
                        env ? vars.data() : environ) != 0) {
            pid_ = -1;
        }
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

private:
    pid_t pid_ = -1;
};

}  // namespace support

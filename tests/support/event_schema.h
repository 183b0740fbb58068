// Every event line a test reads, checked against the published schema by a JSON Schema validator
// that runs beside the test for its whole life.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/child.h"

extern char** environ;

namespace support {

class SchemaValidator {
public:
    SchemaValidator(const char* python, const char* script, const char* schema) {
        int toChild[2], fromChild[2];
        // Nothing else that the test starts, the monitor above all, may hold the validator's pipes.
        if (cloexecPipe(toChild) != 0 || cloexecPipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        char* argv[] = {const_cast<char*>(python), const_cast<char*>(script),
                        const_cast<char*>(schema), nullptr};
        if (posix_spawn(&pid_, python, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        in_ = fdopen(toChild[1], "w");
        out_ = fdopen(fromChild[0], "r");
        // One that ends, or says anything else first, counts as not started.
        char ready[16];
        if (pid_ > 0 && out_ &&
            !(std::fgets(ready, sizeof ready, out_) && std::string(ready) == "ready\n")) {
            std::fclose(out_);
            out_ = nullptr;
        }
    }
    ~SchemaValidator() {
        if (in_) fclose(in_);
        if (out_) fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    // "" when the line, its line feed included, is valid; otherwise why not.
    std::string problem(const std::string& line) {
        if (pid_ <= 0 || !in_ || !out_) return "the validator did not start";
        // A validator that died must fail the check, not end the test by SIGPIPE.
        const auto previous = signal(SIGPIPE, SIG_IGN);
        const bool sent = std::fputs(line.c_str(), in_) >= 0 && std::fflush(in_) == 0;
        signal(SIGPIPE, previous);
        char verdict[4096];
        if (!sent || !std::fgets(verdict, sizeof verdict, out_)) return "the validator ended";
        std::string text = verdict;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text == "ok" ? "" : text;
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

}  // namespace support

// The built monitor as a test starts it, its lines read one by one; a home folder of a test's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child.h"

#if defined(MM_EVENT_SCHEMA)
#include "support/event_schema.h"
#endif

extern char** environ;

namespace support {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How a parent may start the monitor besides the usual way.
struct Start {
    std::vector<std::string> arguments;
    bool stdoutClosed = false;
    bool childSignalIgnored = false;    // SIGCHLD set to be ignored, which a child inherits
    bool pipeSignalIgnored = false;     // likewise SIGPIPE
    bool endingSignalsIgnored = false;  // SIGINT, SIGQUIT and SIGTERM, as a background job has them
    bool endingSignalsBlocked = false;  // the same three blocked, a mask a child inherits as well
    bool socketOutput = false;  // standard output on a socket, as some runtimes give a child
    int errorPipeSize = 0;      // the standard error pipe's capacity, when not the default
    // Standard output on a small non-blocking pipe that is full when the monitor starts, until
    // drainFiller(); or on a file, appended to. Or, where outputWrittenFirst is set, on that file
    // truncated, as ">" gives it, after the parent wrote those bytes through the same descriptor.
    bool outputFullNonBlocking = false;
    std::string outputFile;
    std::optional<std::string> outputWrittenFirst;
    // A program that runs the monitor, as its first arguments say, such as a tracer; the pid is
    // then that program's.
    std::vector<std::string> wrapper;
};

#if defined(MM_EVENT_SCHEMA)
inline SchemaValidator& eventValidator() {
    static SchemaValidator validator(MM_SCHEMA_PYTHON, MM_SCHEMA_VALIDATOR, MM_EVENT_SCHEMA);
    return validator;
}
#endif

// The monitor with its two output streams on pipes.
class Monitor {
public:
    explicit Monitor(const Start& how = {}) {
#if defined(MM_EVENT_SCHEMA)
        // The validator's start takes a tenth of a second, and far longer on a loaded machine:
        // begun at the first line, it would count in the time from a change to that line.
        eventValidator();
#endif
        int out[2], err[2], written = -1;
        if (how.socketOutput) {
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
            fcntl(out[0], F_SETFD, FD_CLOEXEC);
            fcntl(out[1], F_SETFD, FD_CLOEXEC);
        } else {
            EXPECT_EQ(cloexecPipe(out), 0);
        }
        EXPECT_EQ(cloexecPipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (how.outputFullNonBlocking) {
#if defined(F_SETPIPE_SZ)
            fcntl(out[1], F_SETPIPE_SZ, 4096);  // elsewhere pipes cannot be resized: filled as is
#endif
            fcntl(out[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096, 'x');
            for (ssize_t n; (n = write(out[1], filler.data(), filler.size())) > 0;)
                filler_ += static_cast<std::size_t>(n);
        }
        if (how.stdoutClosed) {
            posix_spawn_file_actions_addclose(&actions, 1);
        } else if (!how.outputFile.empty() && how.outputWrittenFirst) {
            written = open(how.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            EXPECT_EQ(
                write(written, how.outputWrittenFirst->data(), how.outputWrittenFirst->size()),
                static_cast<ssize_t>(how.outputWrittenFirst->size()));
            posix_spawn_file_actions_adddup2(&actions, written, 1);
        } else if (!how.outputFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, how.outputFile.c_str(),
                                             O_WRONLY | O_APPEND | O_CREAT, 0644);
        } else {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        }
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> argv = how.wrapper;
        argv.push_back(MM_MONITOR);
        argv.insert(argv.end(), how.arguments.begin(), how.arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (how.childSignalIgnored) signal(SIGCHLD, SIG_IGN);
        const auto pipeBefore = how.pipeSignalIgnored ? signal(SIGPIPE, SIG_IGN) : SIG_ERR;
        const auto interruptBefore = how.endingSignalsIgnored ? signal(SIGINT, SIG_IGN) : SIG_ERR;
        const auto quitBefore = how.endingSignalsIgnored ? signal(SIGQUIT, SIG_IGN) : SIG_ERR;
        const auto terminateBefore = how.endingSignalsIgnored ? signal(SIGTERM, SIG_IGN) : SIG_ERR;
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (how.endingSignalsBlocked) {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGINT);
            sigaddset(&blocked, SIGQUIT);
            sigaddset(&blocked, SIGTERM);
            posix_spawnattr_setsigmask(&attributes, &blocked);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        }
        EXPECT_EQ(posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        if (how.endingSignalsIgnored) {
            signal(SIGINT, interruptBefore);
            signal(SIGQUIT, quitBefore);
            signal(SIGTERM, terminateBefore);
        }
        if (how.childSignalIgnored) signal(SIGCHLD, SIG_DFL);
        if (how.pipeSignalIgnored) signal(SIGPIPE, pipeBefore);
        posix_spawn_file_actions_destroy(&actions);
        if (written >= 0) close(written);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        fcntl(err_, F_SETFL, O_NONBLOCK);
#if defined(F_SETPIPE_SZ)
        if (how.errorPipeSize > 0) fcntl(err_, F_SETPIPE_SZ, how.errorPipeSize);
#endif
        started_ = Clock::now();
    }
    ~Monitor() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        close(err_);
    }

    Clock::time_point started() const {
        return started_;
    }

    // The monitor has been reaped by the test itself.
    void forget() {
        pid_ = -1;
    }

    // Reads what filled the pipe before the monitor started, so that its own lines can come.
    void drainFiller() {
        char chunk[4096];
        while (filler_ > 0) {
            const ssize_t n = read(out_, chunk, std::min(sizeof chunk, filler_));
            if (n <= 0) return;
            filler_ -= static_cast<std::size_t>(n);
        }
    }

    // The reader goes away: the monitor's standard output has no reader any more.
    void closeOutput() {
        close(out_);
        out_ = -1;
    }
    pid_t pid() const {
        return pid_;
    }

    // The next whole line, or absent when none came in time. Where the tests know the event
    // schema, every line is checked against it on the way.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string text = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
#if defined(MM_EVENT_SCHEMA)
                EXPECT_EQ(eventValidator().problem(text), "") << text;
#endif
                return text;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string errors() {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = read(err_, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

    // SIGTERM, then whatever it still wrote before its output closed.
    std::string terminate(int& status) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return rest();
    }

    // What it wrote and no line() took, up to the end of its output.
    std::string rest() {
        std::string rest = buffer_;
        char chunk[4096];
        for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;)
            rest.append(chunk, static_cast<std::size_t>(n));
        return rest;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::size_t filler_ = 0;
    std::string buffer_;
    Clock::time_point started_;
};

inline void expectEvent(const std::optional<std::string>& line, const std::string& event,
                        const std::string& app, const std::string& method, bool mic) {
    ASSERT_TRUE(line) << "expected a " << event << " line";
    ASSERT_EQ(line->back(), '\n');
    const auto json = nlohmann::json::parse(line->substr(0, line->size() - 1));
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json.at("event"), event);
    EXPECT_EQ(json.at("detected"), event == "meeting_start");
    EXPECT_EQ(json.at("app"), app);
    EXPECT_EQ(json.at("method"), method);
    EXPECT_EQ(json.at("micActive"), mic);
}

inline double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A home folder of the test's own, for the monitor to find browser profiles in.
class Home {
public:
    Home() {
        char dir[] = "/tmp/mm-home-XXXXXX";
        path_ = mkdtemp(dir);
        const char* before = std::getenv("HOME");
        if (before) before_ = before;
        ::setenv("HOME", path_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~Home() {
        if (before_) {
            ::setenv("HOME", before_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> before_;
};

inline std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

}  // namespace support

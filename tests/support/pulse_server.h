// A private audio server for one test, speaking the PulseAudio protocol: its own runtime directory,
// a null source as default. PulseAudio itself, or, with MM_TEST_AUDIO_SERVER=pipewire, PipeWire's
// pulse server with PipeWire, its session manager and a session bus of its own, all headless.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/child.h"
#include "support/proc_counts.h"

namespace support {

inline bool pipeWireWanted() {
    const char* wanted = std::getenv("MM_TEST_AUDIO_SERVER");
    return wanted != nullptr && std::strcmp(wanted, "pipewire") == 0;
}

class PulseServer {
public:
    PulseServer() {
        char dir[] = "/tmp/mm-pulse-XXXXXX";
        dir_ = mkdtemp(dir);
        // Clients of this process, ours and the tools', find the server by this variable alone.
        setenv("PULSE_SERVER", ("unix:" + socket()).c_str(), 1);
        if (pipeWire_) {
            std::filesystem::create_directories(dir_ + "/config");
            bus_ = std::make_unique<Child>(
                "/usr/bin/dbus-daemon",
                std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:path=" + dir_ + "/bus"},
                nullptr, log().c_str());
            waitFor([&] { return std::filesystem::exists(dir_ + "/bus"); });
        }
        start();
    }
    ~PulseServer() {
        stop();
        bus_.reset();
        std::filesystem::remove_all(dir_);
    }

    static constexpr const char* sourceName = "mm_test_mic";

    std::string socket() const { return dir_ + "/native"; }
    std::string log() const { return dir_ + "/server.log"; }
    // The process that serves the protocol: stopping it hangs every client.
    pid_t pid() const { return server_ ? server_->pid() : -1; }

    // Runs pactl against the server of this process's PULSE_SERVER; true when it succeeded.
    static bool pactl(std::vector<std::string> args) {
        args.insert(args.begin(), "pactl");
        Child tool("/usr/bin/pactl", args, nullptr, "/dev/null");
        int status = -1;
        if (waitpid(tool.pid(), &status, 0) != tool.pid()) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // pactl's arguments that make another null source, and the module that all of them belong to.
    static std::vector<std::string> loadSource(const std::string& name) {
        if (pipeWireWanted())
            return {"load-module", "module-null-sink", "sink_name=" + name,
                    "media.class=Audio/Source/Virtual"};
        return {"load-module", "module-null-source", "source_name=" + name};
    }
    static std::string sourceModule() {
        return pipeWireWanted() ? "module-null-sink" : "module-null-source";
    }

    // Starts the server and waits until it takes connections. Renumbered, a sink (and with it its
    // monitor source) comes first, so that the test source has another index than before.
    bool start(bool renumbered = false) {
        return pipeWire_ ? startPipeWire(renumbered) : startPulseAudio(renumbered);
    }

    void stop() {
        // The protocol's server first, so that its clients see the end at once.
        server_.reset();
        sessionManager_.reset();
        graph_.reset();
    }

    // A client recording from a source, the test source unless named, which makes the source run
    // while it lives.
    // Properties given as name=value are the client's own word about itself, such as the pid
    // it claims.
    static std::unique_ptr<Child> recorder(const std::string& source = sourceName,
                                           const std::vector<std::string>& properties = {}) {
        // With no source named, the recording follows the default one.
        std::vector<std::string> args = {"pacat", "--record"};
        if (!source.empty()) args.push_back("--device=" + source);
        for (const std::string& property : properties) args.push_back("--property=" + property);
        return std::make_unique<Child>("/usr/bin/pacat", args, nullptr, "/dev/null");
    }

private:
    // Starting, or making a source, takes well under this even on a busy machine.
    template <typename Done>
    static bool waitFor(Done done) {
        return eventually(done, std::chrono::seconds(10));
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir_,
                                        "XDG_RUNTIME_DIR=" + dir_, "PULSE_RUNTIME_PATH=" + dir_,
                                        "PULSE_STATE_PATH=" + dir_ + "/state"};
        if (pipeWire_) {
            env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus");
            env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
            env.push_back("XDG_STATE_HOME=" + dir_ + "/state");
        }
        return env;
    }

    bool startPulseAudio(bool renumbered) {
        std::ofstream config(dir_ + "/server.pa");
        config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket()
               << "\n";
        if (renumbered) config << "load-module module-null-sink sink_name=mm_test_speaker\n";
        config << "load-module module-null-source source_name=" << sourceName << "\n"
               << "set-default-source " << sourceName << "\n";
        config.close();
        const std::vector<std::string> env = environment();
        server_ = std::make_unique<Child>(
            "/usr/bin/pulseaudio",
            std::vector<std::string>{"pulseaudio", "-n", "-F", dir_ + "/server.pa",
                                     "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--disable-shm=yes"},
            &env, log().c_str());
        return waitFor([&] { return accepts(socket()); });
    }

    // PipeWire makes its sources through the protocol once it serves it; the session manager
    // links recording clients to them.
    bool startPipeWire(bool renumbered) {
        const std::vector<std::string> env = environment();
        // A killed server leaves its sockets behind; the next one is ready once it takes
        // connections on its own, not when a socket file exists.
        for (const char* stale : {"/pipewire-0", "/pipewire-0.lock", "/native"})
            std::filesystem::remove(dir_ + stale);
        graph_ = std::make_unique<Child>("/usr/bin/pipewire", std::vector<std::string>{"pipewire"},
                                         &env, log().c_str());
        if (!waitFor([&] { return accepts(dir_ + "/pipewire-0"); })) return false;
        sessionManager_ = std::make_unique<Child>(
            "/usr/bin/wireplumber", std::vector<std::string>{"wireplumber"}, &env, log().c_str());
        server_ = std::make_unique<Child>("/usr/bin/pipewire-pulse",
                                          std::vector<std::string>{"pipewire-pulse"}, &env,
                                          log().c_str());
        if (!waitFor([&] { return accepts(socket()); })) return false;
        if (renumbered) pactl({"load-module", "module-null-sink", "sink_name=mm_test_speaker"});
        if (!pactl(loadSource(sourceName))) return false;
        // The source appears a moment after its module; until then it cannot be the default.
        return waitFor([&] { return pactl({"set-default-source", sourceName}); });
    }

    static bool accepts(const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    const bool pipeWire_ = pipeWireWanted();
    std::string dir_;
    std::unique_ptr<Child> bus_, graph_, sessionManager_, server_;
};

}  // namespace support

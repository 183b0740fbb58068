// A private PulseAudio server for one test: its own runtime directory, a null source as default.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/child.h"

namespace support {

class PulseServer {
public:
    PulseServer() {
        char dir[] = "/tmp/mm-pulse-XXXXXX";
        dir_ = mkdtemp(dir);
        // Clients of this process, ours and the tools', find the server by this variable alone.
        setenv("PULSE_SERVER", ("unix:" + socket()).c_str(), 1);
        start();
    }
    ~PulseServer() {
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    static constexpr const char* sourceName = "mm_test_mic";

    std::string socket() const { return dir_ + "/native"; }
    std::string log() const { return dir_ + "/server.log"; }
    pid_t pid() const { return server_ ? server_->pid() : -1; }

    // Starts the server and waits until it takes connections. Renumbered, a sink (and with it its
    // monitor source) comes first, so that the test source has another index than before.
    bool start(bool renumbered = false) {
        std::ofstream config(dir_ + "/server.pa");
        config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket()
               << "\n";
        if (renumbered) config << "load-module module-null-sink sink_name=mm_test_speaker\n";
        config << "load-module module-null-source source_name=" << sourceName << "\n"
               << "set-default-source " << sourceName << "\n";
        config.close();
        const std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
            "PULSE_RUNTIME_PATH=" + dir_, "PULSE_STATE_PATH=" + dir_ + "/state"};
        server_ = std::make_unique<Child>(
            "/usr/bin/pulseaudio",
            std::vector<std::string>{"pulseaudio", "-n", "-F", dir_ + "/server.pa",
                                     "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--disable-shm=yes"},
            &env, log().c_str());
        for (int i = 0; i < 500; ++i) {
            if (accepts()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void stop() { server_.reset(); }

    // A client recording from a source, the test source unless named, which makes the source run
    // while it lives.
    static std::unique_ptr<Child> recorder(const std::string& source = sourceName) {
        return std::make_unique<Child>(
            "/usr/bin/pacat", std::vector<std::string>{"pacat", "--record", "--device=" + source},
            nullptr, "/dev/null");
    }

private:
    bool accepts() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket().copy(address.sun_path, sizeof address.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    std::string dir_;
    std::unique_ptr<Child> server_;
};

}  // namespace support

// The meeting host of the test's own for real browsers (call_page_server.py): a call's page that
// joins, recording from the microphone, and leaves when the test says so.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/child.h"
#include "support/monitor.h"
#include "support/proc_counts.h"

namespace support {

class CallPage {
public:
    // Serves from folder, which it makes; ports are known once ready() is true.
    explicit CallPage(const std::string& folder) : folder_(folder) {
        std::filesystem::create_directories(folder);
        server_ = std::make_unique<Child>(
            MM_PYTHON, std::vector<std::string>{"python3", MM_CALL_PAGE_SERVER, folder}, nullptr,
            (folder + "/server.log").c_str());
        eventually([&] { return std::filesystem::exists(folder + "/ports"); },
                   std::chrono::seconds(20));
        std::ifstream(folder + "/ports") >> secure_ >> proxy_;
    }

    bool ready() const { return secure_ > 0 && proxy_ > 0; }
    // Where a browser that maps the meeting's host to this machine connects (HTTPS), and where one
    // that sends every request through a proxy does (HTTP).
    int securePort() const { return secure_; }
    int proxyPort() const { return proxy_; }

    // Gives the page its next command; when the page has done it, the moment it said so (the
    // microphone taken or let go), else absent, and what it said in failed().
    std::optional<Clock::time_point> tell(const std::string& word,
                                          std::chrono::milliseconds limit = 15000ms) {
        const std::string command = std::to_string(++commands_) + " " + word;
        std::ofstream(folder_ + "/command.tmp") << command;
        std::filesystem::rename(folder_ + "/command.tmp", folder_ + "/command");
        std::optional<Clock::time_point> done;
        eventually(
            [&] {
                std::ifstream said(folder_ + "/said");
                for (std::string line; std::getline(said, line);) {
                    if (line == command || line.starts_with(command + ": ")) done = Clock::now();
                }
                return done.has_value();
            },
            limit);
        return done;
    }
    // Everything the page said, for a failure's message.
    std::string said() const {
        std::ifstream in(folder_ + "/said");
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string folder_;
    std::unique_ptr<Child> server_;
    int secure_ = 0, proxy_ = 0;
    int commands_ = 0;
};

}  // namespace support

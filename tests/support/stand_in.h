// The folder the stand-in script tool answers from and logs its calls to, for one test.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace support {

class StandInFolder {
public:
    // The tool finds the folder through the environment, which the children of this process share.
    StandInFolder() {
        char dir[] = "/tmp/mm-stand-in-XXXXXX";
        path_ = mkdtemp(dir);
        setenv("MM_STAND_IN_DIR", path_.c_str(), 1);
    }
    // A tool that a killed monitor left running may still write its log for a moment, and a
    // destructor must not throw: removal is tried again until the folder stays empty.
    ~StandInFolder() {
        std::error_code error;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::remove_all(path_, error);
            if (!error) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    StandInFolder(const StandInFolder&) = delete;
    StandInFolder& operator=(const StandInFolder&) = delete;

    const std::string& path() const { return path_; }
    bool has(const std::string& file) const { return std::filesystem::exists(path_ + "/" + file); }
    void write(const std::string& file, const std::string& contents) const {
        std::ofstream(path_ + "/" + file) << contents;
    }

    // The scripts the tool was called with, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> scripts;
        std::ifstream log(path_ + "/calls");
        // A line each, with the scripts' own line breaks written as "\n".
        for (std::string line; std::getline(log, line);) {
            for (std::size_t at = 0; (at = line.find("\\n", at)) != std::string::npos; ++at)
                line.replace(at, 2, "\n");
            scripts.push_back(line);
        }
        return scripts;
    }

private:
    std::string path_;
};

}  // namespace support

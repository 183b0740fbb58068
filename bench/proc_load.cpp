// Helpers for bench/idle_monitor.sh, each until killed:
//   proc_load walk     walks /proc once every 2 s, as bare as a walk can be: the reference that a
//                      monitor's cycle that walks every process is measured against;
//   proc_load threads N  starts N threads a second, each ending at once, as a busy browser does.
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    using namespace std::chrono;
    if (argc > 1 && std::strcmp(argv[1], "walk") == 0) {
        for (auto next = steady_clock::now();; next += seconds(2)) {
            if (DIR* dir = opendir("/proc")) {
                while (readdir(dir) != nullptr) {
                }
                closedir(dir);
            }
            std::this_thread::sleep_until(next + seconds(2));
        }
    }
    if (argc > 2 && std::strcmp(argv[1], "threads") == 0) {
        const long perSecond = std::max(1L, std::strtol(argv[2], nullptr, 10));
        const auto gap = microseconds(1'000'000 / perSecond);
        for (auto next = steady_clock::now();; next += gap) {
            std::thread([] {}).join();
            std::this_thread::sleep_until(next + gap);
        }
    }
    return 2;
}

// Helper threads for a listing's reads, on stacks of their own.
#include "platform/linux/workspace_linux_readers.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace platform {
namespace {

// A first listing reads thousands of processes, some 60 µs each, while the first line waits for
// it, and the listings of the next second read them again while they settle. Each read touches
// only its own entry, so a few threads share them out and end once all are read: the first line
// comes sooner on a machine with cores to spare, for the same work.
constexpr std::size_t sharedFrom = 256;
constexpr int readersAtMost = 4;

int usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// A helper runs on a stack of its own, unmapped once it has ended: the C library keeps the stacks
// of ended threads for later ones, with every page they touched, for as long as we run.
struct Helper {
    pthread_t thread;
    void* stack = nullptr;
};
// Address space only, of which the reads touch a few pages; the library's thread data lies at its
// top, and a sanitizer's makes that close to a megabyte.
constexpr std::size_t helperStack = 2 << 20;

void* runHelper(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

std::optional<Helper> startHelper(const std::function<void()>& work) {
    Helper helper;
    helper.stack = mmap(nullptr, helperStack, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (helper.stack == MAP_FAILED) return std::nullopt;
    // The lowest page guards against an overflow, as the library's own stacks do.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_t attributes;
    bool started =
        mprotect(helper.stack, page, PROT_NONE) == 0 && pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstack(&attributes, static_cast<char*>(helper.stack) + page,
                                        helperStack - page) == 0 &&
                  pthread_create(&helper.thread, &attributes, runHelper,
                                 const_cast<std::function<void()>*>(&work)) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        munmap(helper.stack, helperStack);
        return std::nullopt;
    }
    return helper;
}

}  // namespace

void readShared(std::size_t count, const std::function<void(std::size_t)>& read) {
    std::atomic<std::size_t> next = 0;
    const std::function<void()> share = [&] {
        for (std::size_t at; (at = next.fetch_add(1, std::memory_order_relaxed)) < count;) read(at);
    };
    std::vector<Helper> helpers;
    if (count >= sharedFrom) {
        helpers.reserve(readersAtMost);
        for (int more = std::min(usableCores(), readersAtMost) - 1; more > 0; --more) {
            auto helper = startHelper(share);
            if (!helper) break;  // fewer threads read the rest
            helpers.push_back(*helper);
        }
    }
    share();
    for (const Helper& helper : helpers) {
        pthread_join(helper.thread, nullptr);
        munmap(helper.stack, helperStack);
    }
}

}  // namespace platform

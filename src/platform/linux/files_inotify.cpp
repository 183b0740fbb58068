// Folder watches over one inotify instance, which the main loop waits on beside its queue.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/files.h"
#include "platform/linux/dispatch_poll.h"

namespace platform {

struct FolderWatchState {
    int wd = -1;  // -1 once the kernel has dropped it
    Work onChange;
    bool alive = true;
    bool changed = false;

    ~FolderWatchState();
};

namespace {

// What happens to the folder's entries, and the folder's own end. A file that is only read is no
// change.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR;

// One instance for every watch, made with the first. The kernel gives a folder one watch
// descriptor however often it is asked to watch it, so several handles may share one.
struct Instance {
    int fd = -1;
    bool awaiting = false;
    std::multimap<int, FolderWatchState*> watches;
};

Instance& instance() {
    static auto* shared = new Instance;
    return *shared;
}

void readEvents();

void await() {
    Instance& in = instance();
    if (in.awaiting || in.fd < 0) return;
    in.awaiting = true;
    awaitReadable(in.fd, readEvents);
}

void mark(FolderWatchState* watch, std::vector<FolderWatchState*>& changed) {
    if (watch->changed) return;
    watch->changed = true;
    changed.push_back(watch);
}

void noteEvent(Instance& in, const inotify_event& event, std::vector<FolderWatchState*>& changed) {
    // An overflow lost events of any folder.
    if (event.wd < 0) {
        for (auto& [wd, watch] : in.watches) mark(watch, changed);
        return;
    }
    const auto [first, last] = in.watches.equal_range(event.wd);
    for (auto it = first; it != last; ++it) {
        mark(it->second, changed);
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
            it->second->alive = false;
        if ((event.mask & IN_IGNORED) != 0) it->second->wd = -1;
    }
    if ((event.mask & IN_IGNORED) != 0) in.watches.erase(first, last);
}

// Everything the kernel holds now, one run of work for each folder that changed, then a rest
// before the instance is waited on again: a folder written to without pause costs a few runs a
// second, not one per write.
void readEvents() {
    Instance& in = instance();
    in.awaiting = false;
    std::vector<FolderWatchState*> changed;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t got; (got = read(in.fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::copy_n(buffer + at, sizeof event, reinterpret_cast<char*>(&event));
            noteEvent(in, event, changed);
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    // Nothing runs until the loop takes the next item, so every watch marked is still there.
    for (FolderWatchState* watch : changed) {
        watch->changed = false;
        postToMain(watch->onChange);
    }
    postToMainAt(now() + restBetweenRuns, await);
}

}  // namespace

FolderWatchState::~FolderWatchState() {
    Instance& in = instance();
    const auto [first, last] = in.watches.equal_range(wd);
    bool shared = false;
    for (auto it = first; it != last;) {
        if (it->second == this) {
            it = in.watches.erase(it);
        } else {
            shared = true;
            ++it;
        }
    }
    if (wd >= 0 && !shared) inotify_rm_watch(in.fd, wd);
}

FolderWatch watchFolder(const std::string& folder, Work onChange) {
    Instance& in = instance();
    if (in.fd < 0) in.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in.fd < 0) return nullptr;
    const int wd = inotify_add_watch(in.fd, folder.c_str(), watchedEvents);
    if (wd < 0) return nullptr;
    auto watch = std::make_shared<FolderWatchState>();
    watch->wd = wd;
    watch->onChange = std::move(onChange);
    in.watches.emplace(wd, watch.get());
    await();
    return watch;
}

bool watching(const FolderWatch& watch) {
    return watch && watch->alive;
}

}  // namespace platform

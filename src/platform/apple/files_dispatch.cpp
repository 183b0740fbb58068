// Folder watches as dispatch sources on the folders' vnodes, handled on the main queue.
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {
namespace {

// What a source's handlers share with its handle. The source's own reference lives until its
// cancel handler; a pending resume holds another, so that it outlives a handle dropped meanwhile.
struct Link {
    dispatch_source_t source = nullptr;
    int fd = -1;
    Work onChange;
    bool alive = true;
    bool paused = false;
    bool cancelled = false;
};

using Shared = std::shared_ptr<Link>;

void resumeAfterRest(void* context) {
    auto* pending = static_cast<Shared*>(context);
    Link& link = **pending;
    if (!link.cancelled && link.paused) {
        link.paused = false;
        dispatch_resume(link.source);
    }
    delete pending;
}

// The folder's entries changed, or the folder itself went. The source rests a while before it
// reports again: a folder written to without pause costs a few runs a second.
void changed(void* context) {
    const Shared& link = *static_cast<Shared*>(context);
    if (link->cancelled) return;
    const unsigned long what = dispatch_source_get_data(link->source);
    postToMain(link->onChange);
    // A folder that is gone has nothing more to report: its descriptor is closed now, not when
    // the caller next replaces the watch.
    if ((what & (DISPATCH_VNODE_DELETE | DISPATCH_VNODE_RENAME | DISPATCH_VNODE_REVOKE)) != 0) {
        link->alive = false;
        link->cancelled = true;
        dispatch_source_cancel(link->source);
        return;
    }
    link->paused = true;
    dispatch_suspend(link->source);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(restBetweenRuns);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, rest.count()), dispatch_get_main_queue(),
                     new Shared(link), resumeAfterRest);
}

void cancelled(void* context) {
    auto* link = static_cast<Shared*>(context);
    close((*link)->fd);
    delete link;
}

}  // namespace

struct FolderWatchState {
    Shared link;

    ~FolderWatchState() {
        if (!link->cancelled) {
            link->cancelled = true;
            // A suspended source would never run its cancel handler.
            if (link->paused) dispatch_resume(link->source);
            dispatch_source_cancel(link->source);
        }
        dispatch_release(link->source);
    }
};

FolderWatch watchFolder(const std::string& folder, Work onChange) {
    const int fd = open(folder.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    dispatch_source_t source = dispatch_source_create(
        DISPATCH_SOURCE_TYPE_VNODE, static_cast<uintptr_t>(fd),
        DISPATCH_VNODE_WRITE | DISPATCH_VNODE_EXTEND | DISPATCH_VNODE_DELETE |
            DISPATCH_VNODE_RENAME | DISPATCH_VNODE_REVOKE,
        dispatch_get_main_queue());
    if (source == nullptr) {
        close(fd);
        return nullptr;
    }
    auto watch = std::make_shared<FolderWatchState>();
    watch->link = std::make_shared<Link>();
    watch->link->source = source;
    watch->link->fd = fd;
    watch->link->onChange = std::move(onChange);
    dispatch_set_context(source, new Shared(watch->link));
    dispatch_source_set_event_handler_f(source, changed);
    dispatch_source_set_cancel_handler_f(source, cancelled);
    dispatch_resume(source);
    return watch;
}

bool watching(const FolderWatch& watch) {
    return watch && watch->link->alive;
}

}  // namespace platform

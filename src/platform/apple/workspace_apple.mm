// The running applications from the shared workspace.
#include <mutex>

#import <AppKit/AppKit.h>

#include <sys/sysctl.h>

#include "platform/workspace.h"

namespace platform {
namespace {

std::optional<std::string> text(NSString* string) {
    const char* utf8 = string == nil ? nullptr : [string UTF8String];
    if (utf8 == nullptr) return std::nullopt;
    return std::string(utf8);
}

// What the kernel keeps of a process; absent when there is none.
std::optional<struct kinfo_proc> kernelInfo(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    struct kinfo_proc info {};
    size_t size = sizeof info;
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    // A pid with no process answers with no entry rather than an error.
    if (sysctl(name, 4, &info, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
    return info;
}

}  // namespace

std::shared_ptr<const Listing> listing() {
    std::vector<RunningApplication> apps;
    @autoreleasepool {
        for (NSRunningApplication* app in [[NSWorkspace sharedWorkspace] runningApplications]) {
            apps.push_back(
                {text(app.localizedName), text(app.bundleIdentifier), app.processIdentifier});
        }
    }
    static std::mutex mutex;
    static std::shared_ptr<const Listing> current;
    std::lock_guard lock(mutex);
    current = sameOrNewer(current, std::move(apps));
    return current;
}

std::vector<RunningApplication> runningApplications() {
    return listing()->apps;
}

// The workspace drops an application as it ends; there is nothing to watch.
void watchEndsOf(std::function<bool(const RunningApplication&)>) {}

// Names come with the listing whole.
void namesMayWait(bool) {}

std::optional<ProcessApplication> processApplication(std::int32_t pid) {
    const auto info = kernelInfo(pid);
    if (!info) return std::nullopt;
    ProcessApplication found;
    if (info->kp_eproc.e_ppid > 0) found.parent = info->kp_eproc.e_ppid;
    @autoreleasepool {
        NSRunningApplication* app =
            [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
        if (app != nil) found.app = {text(app.localizedName), text(app.bundleIdentifier)};
    }
    return found;
}

std::optional<std::int64_t> processStartedAt(std::int32_t pid) {
    const auto info = kernelInfo(pid);
    if (!info) return std::nullopt;
    const timeval started = info->kp_proc.p_starttime;
    return static_cast<std::int64_t>(started.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(started.tv_usec) * 1'000;
}

// The listing walks every application each time here, so there is no watch to lean on.
std::optional<std::uint64_t> watchEnd(std::int32_t) {
    return std::nullopt;
}

}  // namespace platform

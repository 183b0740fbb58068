// The running applications from the shared workspace.
#import <AppKit/AppKit.h>

#include "platform/workspace.h"

namespace platform {
namespace {

std::optional<std::string> text(NSString* string) {
    const char* utf8 = string == nil ? nullptr : [string UTF8String];
    if (utf8 == nullptr) return std::nullopt;
    return std::string(utf8);
}

}  // namespace

std::vector<RunningApplication> runningApplications() {
    std::vector<RunningApplication> apps;
    @autoreleasepool {
        for (NSRunningApplication* app in [[NSWorkspace sharedWorkspace] runningApplications]) {
            apps.push_back({text(app.localizedName), text(app.bundleIdentifier)});
        }
    }
    return apps;
}

}  // namespace platform

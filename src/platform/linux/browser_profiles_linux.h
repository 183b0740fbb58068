// Parsing inside the Linux browser-profiles backend, reachable for tests of values no test can
// make, such as a pid past what this machine hands out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The pid that a Chromium-family SingletonLock's target "<host>-<pid>" names, when the host is
// this one.
std::optional<std::int32_t> singletonLockPid(std::string_view target, std::string_view host);

}  // namespace platform

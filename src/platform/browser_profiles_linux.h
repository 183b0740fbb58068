// Parsing inside the Linux browser-profiles backend, reachable for tests of values no test can
// make, such as a pid past what this machine hands out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

using namespace std::string_view_literals;

// The command names of the Chromium-family browsers' main processes, and of Firefox's. A profile
// is in use only while such a process runs, so no folder is looked at while none does.
inline constexpr std::array chromiumCommands = {"chrome"sv, "chromium"sv,    "msedge"sv,
                                                "brave"sv,  "vivaldi-bin"sv, "opera"sv};
inline constexpr std::array firefoxCommands = {"firefox"sv, "firefox-esr"sv, "firefox-bin"sv};

// The flatpaks of these browsers, whose processes the host sees under the flatpak's id. Which of
// them run decides which of their folders are in use, so their ends are watched.
inline constexpr std::array browserFlatpaks = {"com.google.Chrome"sv,   "org.chromium.Chromium"sv,
                                               "com.microsoft.Edge"sv,  "com.brave.Browser"sv,
                                               "com.vivaldi.Vivaldi"sv, "com.opera.Opera"sv,
                                               "org.mozilla.firefox"sv};

// The pid that a Chromium-family SingletonLock's target "<host>-<pid>" names, when the host is
// this one.
std::optional<std::int32_t> singletonLockPid(std::string_view target, std::string_view host);

}  // namespace platform

// Parsing inside the Linux workspace backend, reachable for tests of names no test can create.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The desktop application id of a systemd unit that a desktop launched an application in, such as
// app-gnome-org.gnome.Maps-4711.scope; absent for any other unit.
std::optional<std::string> appIdFromUnit(std::string_view unit);

}  // namespace platform

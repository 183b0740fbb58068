// The display name of a detected meeting service or application.
#pragma once

#include <optional>
#include <string_view>

namespace recognition {

// Absent means no meeting. A present label always views one of the compiled-in tables, so it stays
// valid for the life of the process and costs nothing to pass around or compare.
using MeetingLabel = std::optional<std::string_view>;

}  // namespace recognition

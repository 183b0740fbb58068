// The ICU paths behind text.h, reachable directly so that tests can hold each ASCII shortcut
// against the general path it stands in for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace platform::unicode {

std::string toLower(std::string_view text);
bool contains(std::string_view text, std::string_view needle);
bool equals(std::string_view a, std::string_view b);
bool hasPrefix(std::string_view text, std::string_view prefix);
std::string replaceAll(std::string_view text, std::string_view needle,
                       std::string_view replacement);
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string trimText(std::string_view text, TrimSet set);
std::size_t graphemeCount(std::string_view text);

}  // namespace platform::unicode

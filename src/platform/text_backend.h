// What the text services ask of the platform's Unicode library: a backend each, named after the
// library it uses. Everything else about the services is the same on every platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace platform::backend {

// Whether the text is in canonically composed form (NFC) as it stands; false when it cannot tell.
bool isComposed(std::string_view text);

// The text in NFC, written to out; false when the library cannot normalise it.
bool compose(std::string_view text, std::string& out);

// The code point's canonical combining class; 0 for a base character.
int combiningClass(char32_t c);

// Whether the code point is of the trimmed set, ASCII included: the general path that the ASCII
// shortcut is held against.
bool isTrimmed(char32_t c, TrimSet set);

// The full lower-case mapping of the root locale; absent when the library fails.
std::optional<std::string> toLower(std::string_view text);

// Extended grapheme clusters; absent when the library fails.
std::optional<std::size_t> graphemeCount(std::string_view text);

// Whether the regular expression, in ICU's syntax, matches anywhere in text; false for a pattern
// that does not compile.
bool regexSearch(std::string_view text, std::string_view pattern);

}  // namespace platform::backend

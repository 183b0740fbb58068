// Text services over UTF-8 strings: validation, case mapping, search, splitting, trimming,
// counting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Which characters trimText removes at the ends.
enum class TrimSet {
    whitespace,            // U+0009 and general category Zs; line breaks stay
    whitespaceAndNewline,  // the above, U+000A..U+000D, U+0085, Zl and Zp
};

// The text itself when the bytes are well-formed UTF-8, else absent.
std::optional<std::string> decodeUtf8(std::string_view bytes);

// UTF-16 text as UTF-8; a lone surrogate, which a web page may well put in a title, becomes
// U+FFFD.
std::string utf8FromUtf16(std::u16string_view units);

// The longest start of UTF-8 text that is at most limit bytes and ends between two code points.
std::string_view cutUtf8(std::string_view text, std::size_t limit);

// Full Unicode lower-case mapping of the root locale, whatever the process locale is. The result
// may be longer than the input (U+0130 becomes two code points).
std::string toLower(std::string_view text);

// The comparisons below treat canonically equivalent texts as equal: a precomposed letter matches
// the same letter written as a base and a combining mark.
bool contains(std::string_view text, std::string_view needle);
bool equals(std::string_view a, std::string_view b);
bool hasPrefix(std::string_view text, std::string_view prefix);

// A text brought once into the form the comparisons use, for a text searched for many needles.
struct ComposedText {
    std::string text;  // canonically composed (NFC)
};

ComposedText compose(std::string text);
bool contains(const ComposedText& text, std::string_view needle);

// Every occurrence of needle, left to right without overlap, replaced.
std::string replaceAll(std::string_view text, std::string_view needle,
                       std::string_view replacement);

// The items between the separators; empty items stay, an empty text gives one empty item.
std::vector<std::string> split(std::string_view text, std::string_view separator);

std::string trimText(std::string_view text, TrimSet set);
// The same, as a view into text.
std::string_view trimView(std::string_view text, TrimSet set);

// User-perceived characters (extended grapheme clusters); CR LF counts as one.
std::size_t graphemeCount(std::string_view text);

// Whether the ICU regular expression matches anywhere in text; no flags. An invalid pattern
// matches nothing.
bool regexSearch(std::string_view text, std::string_view pattern);

// The value of an ASCII hexadecimal digit of either case; -1 for any other byte.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace platform

// Text services: the platform's Unicode library does the Unicode work, and ASCII input takes a
// shortcut with the same answer.
#include "platform/text.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "platform/text_backend.h"
#include "platform/text_unicode.h"

namespace platform {
namespace {

// No early exit, so that the compiler can run it many bytes at a time: it runs on every URL, title
// and needle.
bool isAscii(std::string_view s) {
    unsigned char seen = 0;
    for (const char c : s) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

// Canonical reordering sorts each run of combining marks in time that grows with the square of
// the run's length, and a web page picks its own title. Real text carries a handful of marks on a
// letter (Unicode's stream-safe text format allows 30), and no text this system looks for has any
// mark. So of each run only the first 30 marks are kept: normalising any text then costs time in
// proportion to its length, and a text of mostly marks shrinks before the work on it begins.
constexpr int longestMarkRun = 30;

// Every combining mark takes two bytes or more, so a run too long to keep whole needs a stretch
// of that many bytes outside ASCII; most texts have none and are not looked at more closely.
bool mayHaveLongMarkRun(std::string_view s) {
    std::size_t stretch = 0;
    for (const char c : s) {
        stretch = static_cast<unsigned char>(c) >= 0x80 ? stretch + 1 : 0;
        if (stretch > 2 * longestMarkRun) return true;
    }
    return false;
}

// s itself when no run of marks is too long (no copy), else a copy in storage without the marks
// past the limit.
std::string_view withShortMarkRuns(std::string_view s, std::string& storage) {
    if (!mayHaveLongMarkRun(s)) return s;
    const char* text = s.data();
    const auto length = static_cast<int32_t>(s.size());
    int run = 0;
    bool copying = false;
    int32_t kept = 0;  // start of the stretch of s not yet copied into storage
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(text, i, length, c);
        const bool mark = c >= 0 && backend::combiningClass(static_cast<char32_t>(c)) != 0;
        run = mark ? run + 1 : 0;
        if (run <= longestMarkRun) continue;
        if (!copying) {
            storage.clear();
            storage.reserve(s.size());
            copying = true;
        }
        storage.append(s.substr(kept, start - kept));
        kept = i;
    }
    if (!copying) return s;
    storage.append(s.substr(kept));
    return storage;
}

// The NFC form of s: s itself when it is already normalised (no copy), else a copy in storage.
// ASCII is always in NFC, which is what lets the shortcut skip the library.
std::string_view composed(std::string_view s, std::string& storage, bool asciiShortcut) {
    if (asciiShortcut && isAscii(s)) return s;
    std::string safeStorage;
    const std::string_view safe = withShortMarkRuns(s, safeStorage);
    if (safe.data() == s.data() && backend::isComposed(s)) return s;
    if (!backend::compose(safe, storage)) return s;
    return storage;
}

bool containsWith(bool shortcut, std::string_view text, std::string_view needle) {
    if (shortcut && isAscii(needle) && isAscii(text))
        return text.find(needle) != std::string_view::npos;
    std::string a, b;
    return composed(text, a, shortcut).find(composed(needle, b, shortcut)) !=
           std::string_view::npos;
}

bool equalsWith(bool shortcut, std::string_view x, std::string_view y) {
    if (x == y) return true;
    std::string a, b;
    return composed(x, a, shortcut) == composed(y, b, shortcut);
}

bool hasPrefixWith(bool shortcut, std::string_view text, std::string_view prefix) {
    std::string a, b;
    return composed(text, a, shortcut).starts_with(composed(prefix, b, shortcut));
}

std::string replaceAllWith(bool shortcut, std::string_view text, std::string_view needle,
                           std::string_view replacement) {
    std::string a, b, c;
    const std::string_view t = composed(text, a, shortcut), n = composed(needle, b, shortcut),
                           r = composed(replacement, c, shortcut);
    if (n.empty()) return std::string(t);
    std::string out;
    out.reserve(t.size());
    std::size_t from = 0;
    for (std::size_t at; (at = t.find(n, from)) != std::string_view::npos; from = at + n.size()) {
        out.append(t.substr(from, at - from)).append(r);
    }
    out.append(t.substr(from));
    return out;
}

std::vector<std::string> splitWith(bool shortcut, std::string_view text,
                                   std::string_view separator) {
    std::string a, b;
    const std::string_view t = composed(text, a, shortcut), sep = composed(separator, b, shortcut);
    std::vector<std::string> items;
    if (sep.empty()) {
        items.emplace_back(t);
        return items;
    }
    std::size_t from = 0;
    for (std::size_t at; (at = t.find(sep, from)) != std::string_view::npos;
         from = at + sep.size()) {
        items.emplace_back(t.substr(from, at - from));
    }
    items.emplace_back(t.substr(from));
    return items;
}

// In ASCII the only Zs character is the space, and there are no Zl or Zp characters.
bool inSetAscii(unsigned char c, TrimSet set) {
    return c == 0x09 || c == 0x20 ||
           (set == TrimSet::whitespaceAndNewline && c >= 0x0A && c <= 0x0D);
}

std::string_view trimWith(bool asciiShortcut, std::string_view text, TrimSet set) {
    const char* s = text.data();
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        if (asciiShortcut && static_cast<unsigned char>(s[begin]) < 0x80) {
            if (!inSetAscii(static_cast<unsigned char>(s[begin]), set)) break;
            ++begin;
            continue;
        }
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !backend::isTrimmed(static_cast<char32_t>(c), set)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        if (asciiShortcut && static_cast<unsigned char>(s[end - 1]) < 0x80) {
            if (!inSetAscii(static_cast<unsigned char>(s[end - 1]), set)) break;
            --end;
            continue;
        }
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !backend::isTrimmed(static_cast<char32_t>(c), set)) break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

namespace unicode {

std::string toLower(std::string_view text) {
    return backend::toLower(text).value_or(std::string(text));
}

bool contains(std::string_view text, std::string_view needle) {
    return containsWith(false, text, needle);
}
bool equals(std::string_view a, std::string_view b) {
    return equalsWith(false, a, b);
}
bool hasPrefix(std::string_view text, std::string_view prefix) {
    return hasPrefixWith(false, text, prefix);
}
std::string replaceAll(std::string_view text, std::string_view needle,
                       std::string_view replacement) {
    return replaceAllWith(false, text, needle, replacement);
}
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    return splitWith(false, text, separator);
}
std::string trimText(std::string_view text, TrimSet set) {
    return std::string(trimWith(false, text, set));
}

std::size_t graphemeCount(std::string_view text) {
    return backend::graphemeCount(text).value_or(text.size());
}

}  // namespace unicode

std::string utf8FromUtf16(std::u16string_view units) {
    std::string out(units.size() * 3, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t written = 0;
    for (std::size_t i = 0; i < units.size();) {
        UChar32 c = 0;
        U16_NEXT(units.data(), i, units.size(), c);
        if (U_IS_SURROGATE(c)) c = 0xFFFD;
        // Three bytes at most for each unit: a pair of two units takes four.
        U8_APPEND_UNSAFE(bytes, written, c);
    }
    out.resize(written);
    return out;
}

std::string_view cutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Continuation bytes are 10xxxxxx; the cut goes before the byte that starts their character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::optional<std::string> decodeUtf8(std::string_view bytes) {
    const char* s = bytes.data();
    const auto length = static_cast<int32_t>(bytes.size());
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    for (int32_t i = 0; i < length;) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt;
    }
    return std::string(bytes);
}

std::string toLower(std::string_view text) {
    if (!isAscii(text)) return unicode::toLower(text);
    std::string out(text);
    // Without a branch, so that the compiler can map many letters at a time.
    for (char& c : out) {
        const bool upper = static_cast<unsigned char>(c - 'A') < 26;
        c = static_cast<char>(c + (upper << 5));
    }
    return out;
}

bool contains(std::string_view text, std::string_view needle) {
    return containsWith(true, text, needle);
}
bool equals(std::string_view a, std::string_view b) {
    return equalsWith(true, a, b);
}
bool hasPrefix(std::string_view text, std::string_view prefix) {
    return hasPrefixWith(true, text, prefix);
}
std::string replaceAll(std::string_view text, std::string_view needle,
                       std::string_view replacement) {
    return replaceAllWith(true, text, needle, replacement);
}
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    return splitWith(true, text, separator);
}
std::string trimText(std::string_view text, TrimSet set) {
    return std::string(trimWith(true, text, set));
}

std::string_view trimView(std::string_view text, TrimSet set) {
    return trimWith(true, text, set);
}

ComposedText compose(std::string text) {
    std::string storage;
    const std::string_view nfc = composed(text, storage, true);
    // Usually the text is composed already and moves in whole.
    return ComposedText{nfc.data() == text.data() ? std::move(text) : std::move(storage)};
}

// The text is composed already; only the needle may still need it.
bool contains(const ComposedText& text, std::string_view needle) {
    if (isAscii(needle)) return text.text.find(needle) != std::string::npos;
    std::string storage;
    return text.text.find(composed(needle, storage, true)) != std::string::npos;
}

std::size_t graphemeCount(std::string_view text) {
    if (!isAscii(text)) return unicode::graphemeCount(text);
    // Among ASCII characters only CR followed by LF forms a cluster of more than one.
    std::size_t pairs = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i - 1] == '\r' && text[i] == '\n') ++pairs;
    }
    return text.size() - pairs;
}

bool regexSearch(std::string_view text, std::string_view pattern) {
    return backend::regexSearch(text, pattern);
}

}  // namespace platform

// The text services' Unicode work on Core Foundation, and on the system's ICU C interface for what
// Core Foundation does not offer: combining classes, grapheme clusters and regular expressions.
// Both are part of the system, so the monitor carries no Unicode library of its own.
#include <CoreFoundation/CoreFoundation.h>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "platform/text_backend.h"

// The system's ICU breaks text into characters, but the SDK carries no header for it: the calls
// used here, as ICU's C interface declares them.
extern "C" {
struct UBreakIterator;
UBreakIterator* ubrk_open(int type, const char* locale, const UChar* text, int32_t length,
                          UErrorCode* status);
void ubrk_setUText(UBreakIterator* iterator, UText* text, UErrorCode* status);
void ubrk_setText(UBreakIterator* iterator, const UChar* text, int32_t length, UErrorCode* status);
int32_t ubrk_first(UBreakIterator* iterator);
int32_t ubrk_next(UBreakIterator* iterator);
void ubrk_close(UBreakIterator* iterator);
}

namespace platform::backend {
namespace {

// ICU's UBRK_CHARACTER and UBRK_DONE.
constexpr int characterBreaks = 0;
constexpr int32_t noMoreBreaks = -1;

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

struct Releaser {
    void operator()(CFTypeRef object) const { CFRelease(object); }
};
template <typename Ref>
using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

// A mutable copy of the UTF-8 text; null when the bytes are not UTF-8.
Owned<CFMutableStringRef> mutableString(std::string_view text) {
    const Owned<CFStringRef> string(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
    if (!string) return nullptr;
    return Owned<CFMutableStringRef>(
        CFStringCreateMutableCopy(kCFAllocatorDefault, 0, string.get()));
}

bool utf8(CFStringRef string, std::string& out) {
    const CFRange all = CFRangeMake(0, CFStringGetLength(string));
    CFIndex size = 0;
    if (CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) !=
        all.length)
        return false;
    out.resize(static_cast<std::size_t>(size));
    return CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false,
                            reinterpret_cast<UInt8*>(out.data()), size, &size) == all.length;
}

struct RegexCloser {
    void operator()(URegularExpression* regex) const { uregex_close(regex); }
};

}  // namespace

bool isComposed(std::string_view text) {
    std::string composed;
    return compose(text, composed) && composed == text;
}

bool compose(std::string_view text, std::string& out) {
    const Owned<CFMutableStringRef> string = mutableString(text);
    if (!string) return false;
    CFStringNormalize(string.get(), kCFStringNormalizationFormC);
    return utf8(string.get(), out);
}

int combiningClass(char32_t c) {
    return u_getCombiningClass(static_cast<UChar32>(c));
}

// Core Foundation's two sets are these very ones: Zs and U+0009; and Z*, U+000A to U+000D and
// U+0085 besides.
bool isTrimmed(char32_t c, TrimSet set) {
    const CFCharacterSetRef members = CFCharacterSetGetPredefined(
        set == TrimSet::whitespace ? kCFCharacterSetWhitespace
                                   : kCFCharacterSetWhitespaceAndNewline);
    return CFCharacterSetIsLongCharacterMember(members, static_cast<UTF32Char>(c));
}

std::optional<std::string> toLower(std::string_view text) {
    const Owned<CFMutableStringRef> string = mutableString(text);
    if (!string) return std::nullopt;
    // No locale: the mapping of the root locale, whatever the user's settings are.
    CFStringLowercase(string.get(), nullptr);
    std::string out;
    if (!utf8(string.get(), out)) return std::nullopt;
    return out;
}

// Core Foundation's composed character sequences are not the extended grapheme clusters the other
// platforms count (a CR LF pair is two of them, a prepended mark or a Thai vowel its own), so the
// system's ICU counts, as ICU does elsewhere.
std::optional<std::size_t> graphemeCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Building a character break iterator loads its rules; one per thread is kept for reuse.
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
        ubrk_open(characterBreaks, "", nullptr, 0, &status));
    if (!iterator) return std::nullopt;
    status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    ubrk_setUText(iterator.get(), ut, &status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        ubrk_first(iterator.get());
        while (ubrk_next(iterator.get()) != noMoreBreaks) ++count;
    }
    // The iterator keeps a reference to the text; point it at an empty one before closing ours.
    UErrorCode reset = U_ZERO_ERROR;
    static const UChar nothing[1] = {0};
    ubrk_setText(iterator.get(), nothing, 0, &reset);
    utext_close(ut);
    if (U_FAILURE(status)) return std::nullopt;
    return count;
}

bool regexSearch(std::string_view text, std::string_view pattern) {
    // Callers pass compiled-in patterns, usually the same one again; keep the last one compiled.
    thread_local std::string lastSource;
    thread_local std::unique_ptr<URegularExpression, RegexCloser> lastCompiled;
    UErrorCode status = U_ZERO_ERROR;
    if (!lastCompiled || lastSource != pattern) {
        lastCompiled.reset();
        lastSource.assign(pattern);
        int32_t units = 0;
        u_strFromUTF8(nullptr, 0, &units, pattern.data(), static_cast<int32_t>(pattern.size()),
                      &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
        std::vector<UChar> utf16(static_cast<std::size_t>(units) + 1);
        status = U_ZERO_ERROR;
        u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &units, pattern.data(),
                      static_cast<int32_t>(pattern.size()), &status);
        if (U_FAILURE(status)) return false;
        UParseError where;
        lastCompiled.reset(uregex_open(utf16.data(), units, 0, &where, &status));
        if (U_FAILURE(status)) lastCompiled.reset();
        if (!lastCompiled) return false;
    }
    status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    uregex_setUText(lastCompiled.get(), ut, &status);
    const bool found =
        U_SUCCESS(status) && uregex_find(lastCompiled.get(), 0, &status) && U_SUCCESS(status);
    // The expression keeps a reference to the text; leave it an empty one before closing ours.
    UErrorCode reset = U_ZERO_ERROR;
    static const UChar nothing[1] = {0};
    uregex_setText(lastCompiled.get(), nothing, 0, &reset);
    utext_close(ut);
    return found;
}

}  // namespace platform::backend

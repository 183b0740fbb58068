// The text services' Unicode work on ICU's C++ interface.
#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>

#include "platform/text_backend.h"

namespace platform::backend {
namespace {

icu::StringPiece piece(std::string_view s) {
    return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

const icu::Normalizer2* nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

}  // namespace

bool isComposed(std::string_view text) {
    const icu::Normalizer2* normalizer = nfc();
    UErrorCode status = U_ZERO_ERROR;
    return normalizer != nullptr && normalizer->isNormalizedUTF8(piece(text), status) &&
           U_SUCCESS(status);
}

bool compose(std::string_view text, std::string& out) {
    const icu::Normalizer2* normalizer = nfc();
    if (normalizer == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    out.clear();
    icu::StringByteSink<std::string> sink(&out);
    normalizer->normalizeUTF8(0, piece(text), sink, nullptr, status);
    return U_SUCCESS(status);
}

int combiningClass(char32_t c) {
    return u_getCombiningClass(static_cast<UChar32>(c));
}

bool isTrimmed(char32_t c, TrimSet set) {
    const auto type = u_charType(static_cast<UChar32>(c));
    if (c == 0x09 || type == U_SPACE_SEPARATOR) return true;
    return set == TrimSet::whitespaceAndNewline &&
           ((c >= 0x0A && c <= 0x0D) || c == 0x85 || type == U_LINE_SEPARATOR ||
            type == U_PARAGRAPH_SEPARATOR);
}

std::optional<std::string> toLower(std::string_view text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" names the root locale, so Turkish or Lithuanian user settings cannot change the mapping.
    icu::CaseMap::utf8ToLower("", 0, piece(text), sink, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::optional<std::size_t> graphemeCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Building a character break iterator loads its rules; one per thread is kept for reuse.
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator) return std::nullopt;
    status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    iterator->setText(ut, status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        iterator->first();
        while (iterator->next() != icu::BreakIterator::DONE) ++count;
    }
    // The iterator keeps a reference to the text; point it at an empty one before closing ours.
    iterator->setText(icu::UnicodeString());
    utext_close(ut);
    if (U_FAILURE(status)) return std::nullopt;
    return count;
}

bool regexSearch(std::string_view text, std::string_view pattern) {
    // Callers pass compiled-in patterns, usually the same one again; keep the last one compiled.
    thread_local std::string lastSource;
    thread_local std::unique_ptr<icu::RegexPattern> lastCompiled;
    UErrorCode status = U_ZERO_ERROR;
    if (!lastCompiled || lastSource != pattern) {
        UParseError where;
        lastCompiled.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(piece(pattern)),
                                                      0, where, status));
        if (U_FAILURE(status)) lastCompiled.reset();
        lastSource.assign(pattern);
        if (!lastCompiled) return false;
    }
    status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    std::unique_ptr<icu::RegexMatcher> matcher(lastCompiled->matcher(status));
    bool found = false;
    if (U_SUCCESS(status)) {
        matcher->reset(ut);
        found = matcher->find(status) && U_SUCCESS(status);
    }
    matcher.reset();
    utext_close(ut);
    return found;
}

}  // namespace platform::backend

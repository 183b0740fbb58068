// Text services: each ASCII shortcut against its ICU path, and the Unicode cases ICU must decide.
#include "platform/text.h"

#include <gtest/gtest.h>
#if !defined(__APPLE__)
#include <unicode/locid.h>
#endif

#include "platform/text_unicode.h"

namespace {

using platform::TrimSet;
using Items = std::vector<std::string>;

// ASCII input must give the same answer whether or not it takes the shortcut.
TEST(TextAscii, ShortcutAgreesWithIcuPath) {
    struct Lower {
        std::string in, out;
    };
    std::string everyAscii;
    for (int c = 0; c < 128; ++c) everyAscii.push_back(static_cast<char>(c));
    EXPECT_EQ(platform::toLower(everyAscii), platform::unicode::toLower(everyAscii));
    for (const auto& c :
         std::vector<Lower>{{"HTTPS://US02WEB.ZOOM.US/J/123", "https://us02web.zoom.us/j/123"},
                            {"", ""},
                            {"MiXeD 09 !@#[]`{}", "mixed 09 !@#[]`{}"}}) {
        EXPECT_EQ(platform::toLower(c.in), c.out) << c.in;
        EXPECT_EQ(platform::unicode::toLower(c.in), c.out) << c.in;
    }

    struct Search {
        std::string text, needle;
        bool contains, prefix, equal;
    };
    for (const auto& c :
         std::vector<Search>{{"us.zoom.xos", "us.zoom.xos", true, true, true},
                             {"us.zoom.xos.helper", "us.zoom.xos", true, true, false},
                             {"com.us.zoom.xos", "us.zoom.xos", true, false, false},
                             {"US.ZOOM.XOS", "us.zoom.xos", false, false, false},
                             {"abc", "", true, true, false},
                             {"", "", true, true, true},
                             {"", "a", false, false, false}}) {
        for (auto* path : {"shortcut", "icu"}) {
            const bool icu = std::string(path) == "icu";
            SCOPED_TRACE(c.text + " / " + c.needle + " / " + path);
            EXPECT_EQ(icu ? platform::unicode::contains(c.text, c.needle)
                          : platform::contains(c.text, c.needle),
                      c.contains);
            EXPECT_EQ(icu ? platform::unicode::hasPrefix(c.text, c.needle)
                          : platform::hasPrefix(c.text, c.needle),
                      c.prefix);
            EXPECT_EQ(icu ? platform::unicode::equals(c.text, c.needle)
                          : platform::equals(c.text, c.needle),
                      c.equal);
        }
    }

    struct Replace {
        std::string text, needle, with, out;
    };
    for (const auto& c :
         std::vector<Replace>{{"aaaa", "aa", "b", "bb"},
                              {"aaa", "aa", "b", "ba"},
                              {"https://meet.google.com/abc https://meet.google.com",
                               "https://meet.google.com", "", "/abc "},
                              {"abc", "x", "y", "abc"},
                              {"abc", "", "y", "abc"}}) {
        EXPECT_EQ(platform::replaceAll(c.text, c.needle, c.with), c.out) << c.text;
        EXPECT_EQ(platform::unicode::replaceAll(c.text, c.needle, c.with), c.out) << c.text;
    }

    struct Split {
        std::string text, separator;
        Items items;
    };
    for (const auto& c : std::vector<Split>{{"", ", ", {""}},
                                            {"a, b", ", ", {"a", "b"}},
                                            {"a, b, ", ", ", {"a", "b", ""}},
                                            {"a,b, c", ", ", {"a,b", "c"}},
                                            {", , ", ", ", {"", "", ""}},
                                            {"x?y?z", "?", {"x", "y", "z"}},
                                            {"no separator", "?", {"no separator"}}}) {
        EXPECT_EQ(platform::split(c.text, c.separator), c.items) << c.text;
        EXPECT_EQ(platform::unicode::split(c.text, c.separator), c.items) << c.text;
    }

    struct Trim {
        std::string text;
        TrimSet set;
        std::string out;
    };
    for (const auto& c :
         std::vector<Trim>{{" \t a b \t ", TrimSet::whitespace, "a b"},
                           {"\n a \n", TrimSet::whitespace, "\n a \n"},
                           {"\r\n\t a\nb \x0b\x0c\r\n", TrimSet::whitespaceAndNewline, "a\nb"},
                           {" \t\n ", TrimSet::whitespaceAndNewline, ""},
                           {" \t ", TrimSet::whitespace, ""},
                           {"", TrimSet::whitespace, ""}}) {
        EXPECT_EQ(platform::trimText(c.text, c.set), c.out) << c.text;
        EXPECT_EQ(platform::unicode::trimText(c.text, c.set), c.out) << c.text;
    }

    struct Count {
        std::string text;
        std::size_t count;
    };
    for (const auto& c : std::vector<Count>{
             {"", 0}, {"https://bluejeans.com/", 22}, {"a\r\nb", 3}, {"\n\r", 2}, {"\r\r\n", 2}}) {
        EXPECT_EQ(platform::graphemeCount(c.text), c.count) << c.text;
        EXPECT_EQ(platform::unicode::graphemeCount(c.text), c.count) << c.text;
    }
}

TEST(TextUnicode, DecodingRejectsMalformedUtf8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    for (const auto& c :
         std::vector<Case>{{"", true},
                           {"plain", true},
                           {"caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x8e\xa5", true},
                           {"\xff", false},
                           {"abc\xc3", false},           // cut off in the middle of a character
                           {"\xc0\xaf", false},          // overlong form of '/'
                           {"\xed\xa0\x80", false},      // a UTF-16 surrogate
                           {"\xf4\x90\x80\x80", false},  // past U+10FFFF
                           {"\x80", false}}) {
        const auto decoded = platform::decodeUtf8(c.bytes);
        EXPECT_EQ(decoded.has_value(), c.valid) << c.bytes;
        if (decoded) {
            EXPECT_EQ(*decoded, c.bytes);
        }
    }
}

// A page's title comes as UTF-16 and may hold any unit, a lone surrogate too.
TEST(TextUnicode, Utf16BecomesUtf8AndALoneSurrogateTheReplacementCharacter) {
    struct Case {
        std::u16string units;
        std::string bytes;
    };
    for (const auto& c : std::vector<Case>{
             {u"", ""},
             {u"Meet \u2013 caf\u00e9", "Meet \xe2\x80\x93 caf\xc3\xa9"},
             {u"\U0001F3A5", "\xf0\x9f\x8e\xa5"},                        // a pair of two units
             {std::u16string{u'a', char16_t{0xD83C}}, "a\xef\xbf\xbd"},  // high, at the end
             {std::u16string{char16_t{0xD83C}, u'b'},
              "\xef\xbf\xbd"
              "b"},  // high, no low after
             {std::u16string{char16_t{0xDFA5}, u'c'},
              "\xef\xbf\xbd"
              "c"},  // a low alone
         }) {
        EXPECT_EQ(platform::utf8FromUtf16(c.units), c.bytes) << c.bytes;
    }
}

TEST(TextUnicode, LowerCasingIsFullAndIgnoresTheLocale) {
#if !defined(__APPLE__)
    // ICU's default locale is the one a mapping without a locale of its own would take.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
#endif
    EXPECT_EQ(platform::toLower("\xc4\xb0"), "i\xcc\x87");   // U+0130 becomes i and U+0307
    EXPECT_EQ(platform::toLower("I\xc3\x89"), "i\xc3\xa9");  // no dotless i under Turkish
    EXPECT_EQ(platform::toLower("\xce\xa3\xce\x91\xce\xa3"),
              "\xcf\x83\xce\xb1\xcf\x82");  // final sigma
#if !defined(__APPLE__)
    icu::Locale::setDefault(before, status);
#endif
}

TEST(TextUnicode, ComparisonsFollowCanonicalEquivalence) {
    const std::string composed = "caf\xc3\xa9";     // é as one code point
    const std::string decomposed = "cafe\xcc\x81";  // e followed by U+0301
    EXPECT_TRUE(platform::equals(composed, decomposed));
    EXPECT_TRUE(platform::contains("Le " + decomposed + " Meet", composed));
    EXPECT_TRUE(platform::hasPrefix(decomposed + " noir", composed));
    EXPECT_FALSE(platform::contains(composed, "cafe"));
    EXPECT_FALSE(platform::equals(composed, "cafe"));
    EXPECT_EQ(platform::replaceAll(decomposed + "!", composed, "tea"), "tea!");
    EXPECT_EQ(platform::split("x" + decomposed + "y", composed), (Items{"x", "y"}));
    // A text composed once for many searches answers as the plain search does.
    EXPECT_EQ(platform::compose(decomposed).text, composed);
    EXPECT_TRUE(platform::contains(platform::compose("Le " + decomposed), composed));
    EXPECT_TRUE(platform::contains(platform::compose(composed), decomposed));
    EXPECT_FALSE(platform::contains(platform::compose(composed), "cafe"));
    EXPECT_TRUE(platform::contains(platform::compose("https://zoom.us/j/1"), "zoom.us/j/"));
}

// A run of combining marks keeps its first 30 (in canonical order); the rest cannot be part of
// anything looked for, and a text made of marks must not cost time in the square of its length.
TEST(TextUnicode, LongRunsOfMarksKeepTheirFirstThirty) {
    auto marks = [](std::size_t pairs) {
        std::string run;
        for (std::size_t i = 0; i < pairs; ++i) run += "\xcc\x81\xcc\x96";  // U+0301 U+0316
        return run;
    };
    // Neither letter has a precomposed form with these marks. Appended rather than joined with +:
    // GCC 12 at -O3 takes "q" + a string for an overlapping copy (-Wrestrict) that cannot happen.
    std::string hostile = "q";
    hostile += marks(50000);
    hostile += " Zoom Meeting, b";
    hostile += marks(10);
    const platform::ComposedText composed = platform::compose(hostile);
    // Reordered, U+0316 (class 220) comes before U+0301 (230); 15 of each are the first 30.
    std::string firstThirty = "q";
    for (int i = 0; i < 15; ++i) firstThirty += "\xcc\x96";
    for (int i = 0; i < 15; ++i) firstThirty += "\xcc\x81";
    EXPECT_TRUE(composed.text.starts_with(firstThirty + " Zoom Meeting, b"));
    EXPECT_EQ(composed.text.size(), firstThirty.size() + 16 + 20 * 2);  // 20 marks stay whole
    EXPECT_TRUE(platform::contains(composed, "Zoom Meeting"));
    EXPECT_TRUE(platform::contains(hostile, " Zoom Meeting"));
    const Items items = platform::split(hostile, ", ");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], firstThirty + " Zoom Meeting");
    EXPECT_TRUE(platform::equals(hostile, composed.text));
}

TEST(TextUnicode, TrimSetsAsListed) {
    struct Case {
        std::string text;
        TrimSet set;
        std::string out;
    };
    for (const auto& c :
         std::vector<Case>{{"\xc2\xa0"
                            "a\xe3\x80\x80",
                            TrimSet::whitespace, "a"},  // NBSP, ideographic space: Zs
                           {"\xe2\x80\xa8"
                            "a",
                            TrimSet::whitespace,
                            "\xe2\x80\xa8"
                            "a"},  // U+2028 is Zl, not Zs
                           {"\xe2\x80\xa8"
                            "a\xe2\x80\xa9",
                            TrimSet::whitespaceAndNewline, "a"},
                           {"\xc2\x85"
                            "a\xc2\x85",
                            TrimSet::whitespace,
                            "\xc2\x85"
                            "a\xc2\x85"},
                           {"\xc2\x85"
                            "a\xc2\x85",
                            TrimSet::whitespaceAndNewline, "a"},
                           {"\xe2\x80\x8b"
                            "a",
                            TrimSet::whitespaceAndNewline,
                            "\xe2\x80\x8b"
                            "a"},  // ZWSP is Cf
                           {" \xc3\xa9 ", TrimSet::whitespace, "\xc3\xa9"}}) {
        EXPECT_EQ(platform::trimText(c.text, c.set), c.out) << c.text;
    }
}

// Extended grapheme clusters, the same on every platform: a platform's own notion of a composed
// character differs exactly in cases such as these.
TEST(TextUnicode, GraphemesAreUserPerceivedCharacters) {
    struct Count {
        const char* what;
        std::string text;
        std::size_t count;
    };
    for (const Count& c : std::vector<Count>{
             {"a combining accent", "e\xcc\x81", 1},
             {"a flag", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 1},
             {"a ZWJ sequence", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 1},
             {"a lowered dotted I", platform::toLower("\xc4\xb0x"), 2},
             {"CR LF after a letter", "\xc3\xa9\r\n", 2},
             {"CR LF between letters", "\xc3\xa9\r\nb", 3},
             {"a prepended mark, U+0600",
              "\xd8\x80"
              "1",
              1},
             {"a Thai spacing vowel", "\xe0\xb8\x81\xe0\xb8\xb3", 1},
             {"Hangul syllable parts", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", 1},
         }) {
        EXPECT_EQ(platform::graphemeCount(c.text), c.count) << c.what;
        EXPECT_EQ(platform::unicode::graphemeCount(c.text), c.count) << c.what;
    }
}

TEST(TextUnicode, RegexSearch) {
    const std::string code = "^/[a-z]{3}-[a-z]{4}-[a-z]{3}";
    struct Case {
        std::string text, pattern;
        bool found;
    };
    for (const auto& c : std::vector<Case>{
             {"/abc-defg-hij", code, true},
             {"/abc-defg-hijk/x", code, true},
             {"x/abc-defg-hij", code, false},
             {"\n/abc-defg-hij", code, false},  // ^ is the start of the text, not of a line
             {"/ab1-defg-hij", code, false},
             {"/\xc3\xa9"
              "bc-defg-hij",
              code, false},
             {"caf\xc3\xa9", "\xc3\xa9$", true},
             {"anything", "(", false}}) {
        EXPECT_EQ(platform::regexSearch(c.text, c.pattern), c.found)
            << c.text << " ~ " << c.pattern;
    }
}

}  // namespace

// The piecewise LZ4 decoder against the LZ4 library: what one decodes, the other does, byte for
// byte, and what one refuses, the other refuses.
#include "tabs/lz4_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/lz4.h"

namespace {

std::optional<std::string> streamed(const std::string& block, std::size_t size) {
    tabs::Lz4BlockStream stream(block, size);
    std::string out;
    for (std::string_view piece = stream.more(); !piece.empty(); piece = stream.more())
        out.append(piece);
    if (!stream.complete()) return std::nullopt;
    return out;
}

// Text with repeats near and far: matches that overlap what they copy, and matches that reach
// back almost the 64 KiB a block can, across the pieces the decoder keeps.
std::string repetitive(std::size_t size) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size) {
        const std::size_t kind = random() % 4;
        if (kind == 0 || text.size() < 70000) {
            for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>('a' + random() % 26));
        } else if (kind == 1) {
            text.append(std::string(random() % 300 + 1, text.back()));
        } else {
            const std::size_t back = kind == 2 ? 65535 : random() % 65535 + 1;
            const std::size_t length = random() % 2000 + 4;
            for (std::size_t i = 0; i < length; ++i) text.push_back(text[text.size() - back]);
        }
    }
    text.resize(size);
    return text;
}

TEST(Lz4Stream, DecodesWhatTheLibraryDecodes) {
    std::mt19937 random(3);
    std::string noise(200000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    for (const std::string& text :
         {std::string(), std::string("abc"), std::string(70000, 'x') + "end", repetitive(131072),
          repetitive(131073), repetitive(1 << 20), noise}) {
        const std::string block = platform::compressLz4Block(text);
        EXPECT_EQ(streamed(block, text.size()), text) << text.size() << " bytes";
        EXPECT_EQ(streamed(block, text.size() + 1), std::nullopt) << text.size() << " bytes";
        if (!text.empty()) {
            EXPECT_EQ(streamed(block, text.size() - 1), std::nullopt) << text.size() << " bytes";
        }
    }
}

// Every byte of a block changed in turn, and the block cut at every length.
TEST(Lz4Stream, RefusesWhatTheLibraryRefuses) {
    const std::string text = repetitive(3000);
    const std::string block = platform::compressLz4Block(text);
    for (std::size_t at = 0; at < block.size(); ++at) {
        for (const int change : {1, 0x80, 0xff}) {
            std::string damaged = block;
            damaged[at] = static_cast<char>(damaged[at] ^ change);
            EXPECT_EQ(streamed(damaged, text.size()),
                      platform::decompressLz4Block(damaged, text.size()))
                << "byte " << at << " ^ " << change;
        }
        EXPECT_EQ(streamed(block.substr(0, at), text.size()), std::nullopt) << "cut at " << at;
    }
    EXPECT_EQ(streamed(std::string(1, '\0'), 0), "");
}

// "abcd", a match, then the last literals: each rule of where a match may be, just kept and just
// broken. The library takes an offset of 0, which the format rules out, as a copy of what its
// buffer happens to hold; it is refused here.
TEST(Lz4Stream, MatchesKeepClearOfTheBlocksEnd) {
    struct Case {
        const char* what;
        std::size_t match, offset, last;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"a match 12 bytes from the end and 5 literals after it", 7, 4, 5, true},
        {"a match that starts 11 bytes from the end", 6, 4, 5, false},
        {"only 4 literals after the match", 8, 4, 4, false},
        {"an offset of 0", 7, 0, 5, false},
        {"an offset before the start", 7, 5, 5, false},
    };
    for (const Case& c : cases) {
        std::string block;
        block.push_back(static_cast<char>(4 << 4 | (c.match - 4)));
        block += "abcd";
        block.push_back(static_cast<char>(c.offset));
        block.push_back('\0');
        block.push_back(static_cast<char>(c.last << 4));
        block += std::string(c.last, 'z');
        const std::size_t size = 4 + c.match + c.last;
        EXPECT_EQ(streamed(block, size).has_value(), c.decodes) << c.what;
        if (c.offset != 0) {
            EXPECT_EQ(streamed(block, size), platform::decompressLz4Block(block, size)) << c.what;
        }
    }
}

}  // namespace

// LZ4 blocks decode alike on every platform, whichever library does it.
#include "platform/lz4.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Made by liblz4's LZ4_compress_default: three literals, then a match of 39 bytes at offset 3,
// which overlaps what it copies and needs a length byte beyond its token.
const std::string matches("\x3f\x61\x62\x63\x03\x00\x0f\x50\x62\x63\x61\x62\x63", 13);
const std::string text = [] {
    std::string repeated;
    for (int i = 0; i < 14; ++i) repeated += "abc";
    return repeated;
}();

TEST(Lz4, BlocksDecodeToExactlyTheirSize) {
    struct Case {
        const char* what;
        std::string block;
        std::size_t size;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"a block with matches", matches, text.size(), text},
        {"one byte short of what it decodes to", matches, text.size() - 1, std::nullopt},
        {"one byte more than it decodes to", matches, text.size() + 1, std::nullopt},
        {"a block cut short", matches.substr(0, 12), text.size(), std::nullopt},
        {"nothing, as a token of no literals", std::string(1, '\0'), 0, ""},
        {"nothing, from no block", "", 0, std::nullopt},
        {"nothing, from a block of one literal",
         "\x10"
         "a",
         0, std::nullopt},
        {"nothing, from a token and more", std::string(2, '\0'), 0, std::nullopt},
        {"a match before any text", std::string("\x0f\x01\x00", 3), 19, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::decompressLz4Block(c.block, c.size), c.text) << c.what;
    }
}

TEST(Lz4, WhatIsCompressedDecodes) {
    for (const std::string& original : {std::string(), text, std::string(70000, 'x') + "end"}) {
        EXPECT_EQ(
            platform::decompressLz4Block(platform::compressLz4Block(original), original.size()),
            original);
    }
}

}  // namespace

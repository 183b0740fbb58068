// LZ4 blocks through the lz4 library.
#include <lz4.h>

#include <climits>

#include "platform/lz4.h"

namespace platform {

std::optional<std::string> decompressLz4Block(std::string_view block, std::size_t size) {
    if (block.size() > INT_MAX || size > INT_MAX) return std::nullopt;
    std::string out(size, '\0');
    const int decoded = LZ4_decompress_safe(block.data(), out.data(),
                                            static_cast<int>(block.size()), static_cast<int>(size));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != size) return std::nullopt;
    return out;
}

std::string compressLz4Block(std::string_view text) {
    if (text.size() > LZ4_MAX_INPUT_SIZE) return {};
    std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(text.size()))),
                      '\0');
    const int size = LZ4_compress_default(text.data(), block.data(), static_cast<int>(text.size()),
                                          static_cast<int>(block.size()));
    block.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return block;
}

}  // namespace platform

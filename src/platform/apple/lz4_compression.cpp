// LZ4 blocks through the system's compression library, whose LZ4_RAW is the block format itself.
#include <compression.h>

#include "platform/lz4.h"

namespace platform {

std::optional<std::string> decompressLz4Block(std::string_view block, std::size_t size) {
    // The library answers 0 also for a block it cannot decode. The one block that decodes to
    // nothing is a single token of no literals.
    if (size == 0) {
        if (block != std::string_view("\0", 1)) return std::nullopt;
        return std::string();
    }
    // The library stops where its buffer ends and says only how much it wrote; one byte more than
    // asked for tells a block that decodes to more apart from one that decodes to exactly size.
    std::string out(size + 1, '\0');
    const std::size_t decoded =
        compression_decode_buffer(reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                  reinterpret_cast<const std::uint8_t*>(block.data()), block.size(),
                                  nullptr, COMPRESSION_LZ4_RAW);
    if (decoded != size) return std::nullopt;
    out.resize(size);
    return out;
}

std::string compressLz4Block(std::string_view text) {
    // The library makes no block of nothing; liblz4 makes this one, and the decoder takes it.
    if (text.empty()) return std::string(1, '\0');
    // The block format's own bound on what text can grow to.
    std::string block(text.size() + text.size() / 255 + 16, '\0');
    const std::size_t size =
        compression_encode_buffer(reinterpret_cast<std::uint8_t*>(block.data()), block.size(),
                                  reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                  nullptr, COMPRESSION_LZ4_RAW);
    block.resize(size);
    return block;
}

}  // namespace platform

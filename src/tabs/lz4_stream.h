// One LZ4 block, the raw format without a frame, decoded a piece at a time. A block refers back
// at most 64 KiB into what it decoded, so only that much is kept, however large the whole text:
// a session file that decompresses to a hundred megabytes is read in a fraction of one.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tabs {

class Lz4BlockStream {
public:
    // The block decodes to exactly size bytes, or it is damaged.
    Lz4BlockStream(std::string_view block, std::size_t size);

    // The next bytes decoded, valid until the next call; empty once the block is done or found
    // damaged.
    std::string_view more();

    // Whether the whole block was decoded, to exactly its size.
    bool complete() const { return !damaged_ && produced_ == size_ && done_; }

private:
    bool nextSequence();

    std::string_view block_;
    std::size_t size_;
    std::size_t in_ = 0;  // where the next token is in the block
    std::size_t literalsAt_ = 0;
    std::size_t produced_ = 0;  // bytes decoded so far
    std::size_t literals_ = 0;  // of the current sequence, still to copy
    std::size_t match_ = 0;
    std::size_t offset_ = 0;
    bool last_ = false;  // the current sequence is the block's last, literals only
    bool done_ = false;
    bool damaged_ = false;
    std::vector<char> window_;
    std::size_t used_ = 0;
};

}  // namespace tabs

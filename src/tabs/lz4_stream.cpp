// The LZ4 block format: sequences of a token (literal count, match length), the literals, a
// two-byte offset back into the output and the match's further length; the last sequence has
// literals only. A block is refused where the reference decoder refuses it: a match that starts
// in the last 12 bytes or ends in the last 5, or one that reaches back before the start.
#include "tabs/lz4_stream.h"

#include <algorithm>
#include <cstring>

namespace tabs {
namespace {

constexpr std::size_t reach = 64 << 10;  // the farthest back an offset of two bytes can point
constexpr std::size_t piece = 64 << 10;
constexpr std::size_t minMatch = 4;
constexpr std::size_t lastLiterals = 5;   // a block ends in at least this many literals
constexpr std::size_t matchesEndBy = 12;  // no match starts in a block's last 12 bytes

}  // namespace

Lz4BlockStream::Lz4BlockStream(std::string_view block, std::size_t size)
    : block_(block), size_(size) {}

bool Lz4BlockStream::nextSequence() {
    // A length's further bytes each add themselves, and 255 says that another follows.
    auto length = [this](std::size_t first, std::size_t& out) {
        out = first;
        if (first != 15) return true;
        for (;;) {
            if (in_ >= block_.size()) return false;
            const auto byte = static_cast<unsigned char>(block_[in_++]);
            out += byte;
            if (out > size_) return false;
            if (byte != 255) return true;
        }
    };
    if (in_ >= block_.size()) return false;
    const auto token = static_cast<unsigned char>(block_[in_++]);
    if (!length(token >> 4, literals_)) return false;
    const std::size_t left = block_.size() - in_;
    if (literals_ > left || literals_ > size_ - produced_) return false;
    literalsAt_ = in_;
    in_ += literals_;
    // Literals that end near the end of the output or of the block must be the block's last.
    if (produced_ + literals_ + matchesEndBy > size_ || literals_ + 2 + 1 + lastLiterals > left) {
        if (in_ != block_.size()) return false;
        last_ = true;
        return true;
    }
    offset_ = static_cast<unsigned char>(block_[in_]) |
              static_cast<std::size_t>(static_cast<unsigned char>(block_[in_ + 1])) << 8;
    in_ += 2;
    if (!length(token & 15, match_)) return false;
    match_ += minMatch;
    const std::size_t before = produced_ + literals_;
    if (offset_ == 0 || offset_ > before || before + match_ + lastLiterals > size_) return false;
    return true;
}

std::string_view Lz4BlockStream::more() {
    if (damaged_ || done_) return {};
    if (window_.size() < std::min(size_, reach + piece))
        window_.resize(std::min(size_, reach + piece));
    // What the next matches may still point at is kept at the front.
    if (used_ == window_.size() && used_ > reach) {
        std::memmove(window_.data(), window_.data() + used_ - reach, reach);
        used_ = reach;
    }
    const std::size_t start = used_;
    for (;;) {
        const std::size_t room = window_.size() - used_;
        if ((literals_ > 0 || match_ > 0) && room == 0) break;
        if (literals_ > 0) {
            const std::size_t n = std::min(literals_, room);
            std::memcpy(window_.data() + used_, block_.data() + literalsAt_, n);
            literalsAt_ += n;
            literals_ -= n;
            used_ += n;
            produced_ += n;
        } else if (match_ > 0) {
            // A match may overlap what it writes, repeating its last offset bytes.
            const std::size_t n = std::min(match_, room);
            char* to = window_.data() + used_;
            const char* from = to - offset_;
            if (offset_ >= n) {
                std::memcpy(to, from, n);
            } else {
                for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
            }
            match_ -= n;
            used_ += n;
            produced_ += n;
        } else if (last_) {
            done_ = produced_ == size_;
            damaged_ = !done_;
            break;
        } else if (!nextSequence()) {
            damaged_ = true;
            return {};
        }
    }
    return {window_.data() + start, used_ - start};
}

}  // namespace tabs

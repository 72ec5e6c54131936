// The packer: the same model as the decoder, driven by a parse that weighs each
// choice by what it costs in the model's current state.
#include "format/song_pack.h"

#include "format/song_unpack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace minnow {

namespace {

using namespace pack;

// A binary range coder over adaptive probabilities: model_ holds every probability, addressed by
// the pack offsets, each the chance of a zero scaled to kProbabilityBits.
class Encoder {
  public:
    Encoder() { model_.fill(kProbabilityStart); }

    void bit(uint16_t& probability, bool one) {
        // A zero keeps the low `bound` part of the range and a one the rest; the coded bit then
        // pulls its probability 1/2^kAdaptShift of the way toward itself.
        const uint32_t bound = (range_ >> kProbabilityBits) * probability;
        if (!one) {
            range_ = bound;
            probability = static_cast<uint16_t>(
                probability + (((1u << kProbabilityBits) - probability) >> kAdaptShift));
        } else {
            low_ += bound;
            range_ -= bound;
            probability = static_cast<uint16_t>(probability - (probability >> kAdaptShift));
        }
        // Renormalizing keeps the range at least kRangeTop wide, moving one byte of `low_` toward
        // the output per shift.
        while (range_ < kRangeTop) {
            range_ <<= 8;
            shiftLow();
        }
    }

    // Writes n, which must be at least 1, as a flag of 1 and the bit for each bit below its
    // highest one, then a closing 0 flag, each position with its own probabilities: 5 (binary 101)
    // becomes 1,0 then 1,1 then 0.
    void number(int first, uint32_t n) {
        int top = 31;
        while ((n >> top) == 0) {
            --top;
        }
        int i = 0;
        for (int b = top - 1; b >= 0; --b, ++i) {
            bit(model_[first + 2 * i], true);
            bit(model_[first + 2 * i + 1], ((n >> b) & 1) != 0);
        }
        bit(model_[first + 2 * i], false);
    }

    void literal(uint8_t before, uint8_t value) {
        // The previous byte's high bits pick one tree; nodes run from 1 and a node's children are
        // 2*node and 2*node+1, so each bit is coded in the context of the bits above it.
        const int tree = kLiteralTree + (before >> kLiteralContextShift) * 256;
        unsigned node = 1;
        for (int b = 7; b >= 0; --b) {
            const bool one = ((value >> b) & 1) != 0;
            bit(model_[tree + node], one);
            node = node << 1 | static_cast<unsigned>(one);
        }
    }

    uint16_t& at(int index) { return model_[index]; }

    // The decoder skips the first byte, which is always zero.
    std::vector<uint8_t> finish() {
        for (int i = 0; i < 5; ++i) {
            shiftLow();
        }
        out_.erase(out_.begin());
        return out_;
    }

  private:
    // Bytes leave once no carry can reach them; a run of 0xFF bytes waits in
    // `pending_` until then.
    void shiftLow() {
        // A byte may leave once low_ is below 0xFF000000, where no later addition can carry into
        // it, or once a carry has come; the carry adds to the cached byte and turns each waiting
        // 0xFF into 0x00.
        if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const auto carry = static_cast<uint8_t>(low_ >> 32);
            uint8_t byte = cache_;
            do {
                out_.push_back(static_cast<uint8_t>(byte + carry));
                byte = 0xFF;
            } while (--pending_ != 0);
            cache_ = static_cast<uint8_t>(low_ >> 24);
        }
        ++pending_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }

    std::array<uint16_t, kModelSize> model_;
    std::vector<uint8_t> out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    // Counts the cached byte plus the 0xFF bytes waiting behind it, hence 1 at the start.
    uint64_t pending_ = 1;
};

struct Match {
    size_t length = 0;
    size_t offset = 0;
};

// Every earlier position with the same two bytes, newest first.
class MatchFinder {
  public:
    MatchFinder(const uint8_t* data, size_t size)
        : data_(data), size_(size), head_(65536, kNone), previous_(size, kNone) {}

    // Positions must be inserted in increasing order for each chain to run newest first; the last
    // byte has no pair and never enters a chain.
    void insert(size_t at) {
        if (at + 1 < size_) {
            const size_t key = data_[at] | static_cast<size_t>(data_[at + 1]) << 8;
            previous_[at] = head_[key];
            head_[key] = at;
        }
    }

    // The longest match at `at` among positions inserted so far; the nearest wins a tie.
    Match longest(size_t at) const {
        Match best;
        if (at + 1 >= size_) {
            return best;
        }
        const size_t key = data_[at] | static_cast<size_t>(data_[at + 1]) << 8;
        int depth = 0;
        // Only the newest kMaxDepth candidates of the chain are tried, bounding the time spent per
        // position.
        for (size_t from = head_[key]; from != kNone && depth < kMaxDepth;
             from = previous_[from], ++depth) {
            const size_t length = matchLength(from, at);
            if (length > best.length) {
                best = {length, at - from};
            }
        }
        return best;
    }

    size_t matchLength(size_t from, size_t at) const {
        size_t length = 0;
        // The copy may overlap the bytes it produces: at position 1 of "aaaa", position 0 matches
        // 3 bytes.
        while (at + length < size_ && data_[from + length] == data_[at + length]) {
            ++length;
        }
        return length;
    }

  private:
    static constexpr size_t kNone = ~size_t{0};
    static constexpr int kMaxDepth = 4096;
    const uint8_t* data_;
    size_t size_;
    std::vector<size_t> head_;
    std::vector<size_t> previous_;
};

} // namespace

std::vector<uint8_t> PackSong(const uint8_t* data, size_t size) {
    Encoder encoder;
    MatchFinder finder(data, size);
    size_t at = 0;
    size_t lastOffset = 1;
    bool afterCopy = false;
    constexpr size_t kMinLength = 2;
    constexpr size_t kFarPairOffset = 64;
    while (at < size) {
        Match best = finder.longest(at);
        Match repeat;
        // A copy runs as far as its offset matches, so right after one the same offset matches
        // nothing; the repeat is tried only after a literal.
        if (!afterCopy && at >= lastOffset) {
            repeat = {finder.matchLength(at - lastOffset, at), lastOffset};
        }
        // A copy from the last offset costs no offset: take it unless a new one is
        // clearly longer.
        const bool useRepeat = repeat.length >= kMinLength && repeat.length + 2 >= best.length;
        if (useRepeat) {
            best = repeat;
        } else if (best.length == kMinLength && best.offset > kFarPairOffset) {
            best = Match{}; // two bytes from far back cost more than two literals
        }
        // One step of lookahead: a literal now may allow a longer copy next.
        if (!useRepeat && best.length >= kMinLength && at + 1 < size) {
            finder.insert(at);
            const Match next = finder.longest(at + 1);
            if (next.length > best.length + 1) {
                best = Match{};
            }
        } else {
            finder.insert(at);
        }
        if (best.length < kMinLength) {
            encoder.bit(encoder.at(kMatchFlag + afterCopy), false);
            encoder.literal(at > 0 ? data[at - 1] : 0, data[at]);
            afterCopy = false;
            ++at;
            continue;
        }
        encoder.bit(encoder.at(kMatchFlag + afterCopy), true);
        if (!afterCopy) {
            encoder.bit(encoder.at(kRepeatFlag), useRepeat);
        }
        if (!useRepeat || afterCopy) {
            encoder.number(kOffsetNumber, static_cast<uint32_t>(best.offset));
        }
        // Lengths are at least 2, so length minus 1 is at least 1 as number requires; offsets are
        // at least 1 already.
        encoder.number(kLengthNumber, static_cast<uint32_t>(best.length - 1));
        // Every position a copy covers enters the chains so later matches can reach it; `at`
        // itself is already in.
        for (size_t i = 1; i < best.length; ++i) {
            finder.insert(at + i);
        }
        lastOffset = best.offset;
        at += best.length;
        afterCopy = true;
    }
    return encoder.finish();
}

std::string ByteArrayLines(const std::vector<uint8_t>& bytes) {
    std::string out;
    char hex[8];
    // Each byte becomes a hex entry with a trailing comma, sixteen to a line, the last line ending
    // in a newline too; no bytes give an empty string.
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
        out += hex;
        if (i % 16 == 15 || i + 1 == bytes.size()) {
            out += '\n';
        }
    }
    return out;
}

} // namespace minnow

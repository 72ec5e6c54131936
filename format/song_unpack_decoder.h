// The decoder of the packed song image, written once for two readers: the player,
// which unpacks the image it carries and trusts it (it was checked and its unpacking
// tried when the program was made), and the tools and the embedding library, which
// unpack bytes from outside and check every read and every copy. Only
// song_unpack.cpp and song_unpack_checked.cpp include it; it has internal linkage
// in each, so that the compiler is as free with it as with a file's own code (the
// player's decoder stays as small as it was written out by hand).
#pragma once

#include "format/song_unpack.h"

namespace minnow::pack {
namespace {

template <bool kChecked>
class Decoder {
  public:
    Decoder(const uint8_t* packed, const uint8_t* end) : in_(packed + 4), end_(end) {
        code_ = static_cast<uint32_t>(packed[0]) << 24 | static_cast<uint32_t>(packed[1]) << 16 |
                static_cast<uint32_t>(packed[2]) << 8 | packed[3];
        for (uint16_t& probability : model_) {
            probability = kProbabilityStart;
        }
    }

    // Decodes `size` bytes into `out`; returns the number of packed bytes read, or
    // (checked) 0 when the packed bytes are not a packing of `size` bytes.
    size_t unpack(const uint8_t* packed, uint8_t* out, size_t size) {
        size_t at = 0;
        size_t offset = 1;
        bool afterCopy = false;
        while (at < size) {
            if (bit(model_[kMatchFlag + afterCopy])) {
                if (afterCopy || !bit(model_[kRepeatFlag])) {
                    offset = number(model_ + kOffsetNumber);
                }
                size_t length = static_cast<size_t>(number(model_ + kLengthNumber)) + 1;
                if constexpr (kChecked) {
                    if (failed_ || offset == 0 || offset > at || length > size - at) {
                        return 0;
                    }
                }
                for (; length > 0; --length) {
                    out[at] = out[at - offset];
                    ++at;
                }
                afterCopy = true;
            } else {
                const uint8_t before = at > 0 ? out[at - 1] : 0;
                uint16_t* tree = model_ + kLiteralTree + (before >> kLiteralContextShift) * 256;
                unsigned node = 1;
                while (node < 256) {
                    node = node << 1 | static_cast<unsigned>(bit(tree[node]));
                }
                out[at++] = static_cast<uint8_t>(node);
                afterCopy = false;
            }
        }
        if constexpr (kChecked) {
            if (failed_) {
                return 0;
            }
        }
        return static_cast<size_t>(in_ - packed);
    }

  private:
    uint8_t next() {
        if constexpr (kChecked) {
            if (in_ == end_) {
                failed_ = true;
                return 0;
            }
        }
        return *in_++;
    }

    bool bit(uint16_t& probability) {
        const uint32_t bound = (range_ >> kProbabilityBits) * probability;
        bool one;
        if (code_ < bound) {
            range_ = bound;
            probability = static_cast<uint16_t>(
                probability + (((1u << kProbabilityBits) - probability) >> kAdaptShift));
            one = false;
        } else {
            code_ -= bound;
            range_ -= bound;
            probability = static_cast<uint16_t>(probability - (probability >> kAdaptShift));
            one = true;
        }
        while (range_ < kRangeTop) {
            range_ <<= 8;
            code_ = code_ << 8 | next();
        }
        return one;
    }

    // A number of at most 32 bits: a packing never has more.
    uint32_t number(uint16_t* probabilities) {
        uint32_t n = 1;
        for (int i = 0; bit(probabilities[2 * i]); ++i) {
            if constexpr (kChecked) {
                if (i + 1 == kNumberBits) {
                    failed_ = true;
                    return 1;
                }
            }
            n = n << 1 | static_cast<uint32_t>(bit(probabilities[2 * i + 1]));
        }
        return n;
    }

    const uint8_t* in_;
    [[maybe_unused]] const uint8_t* end_;
    [[maybe_unused]] bool failed_ = false;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_;
    uint16_t model_[kModelSize];
};

} // namespace
} // namespace minnow::pack

// The player's side of the packed song: a range decoder and the LZ77 copy loop.
#include "format/song_unpack.h"

namespace minnow {

namespace {

using namespace pack;

struct Decoder {
    const uint8_t* in;
    uint32_t range;
    uint32_t code;
    uint16_t model[kModelSize];

    bool bit(uint16_t& probability) {
        const uint32_t bound = (range >> kProbabilityBits) * probability;
        bool one;
        if (code < bound) {
            range = bound;
            probability = static_cast<uint16_t>(
                probability + (((1u << kProbabilityBits) - probability) >> kAdaptShift));
            one = false;
        } else {
            code -= bound;
            range -= bound;
            probability = static_cast<uint16_t>(probability - (probability >> kAdaptShift));
            one = true;
        }
        while (range < kRangeTop) {
            range <<= 8;
            code = code << 8 | *in++;
        }
        return one;
    }

    uint32_t number(uint16_t* probabilities) {
        uint32_t n = 1;
        for (int i = 0; bit(probabilities[2 * i]); ++i) {
            n = n << 1 | static_cast<uint32_t>(bit(probabilities[2 * i + 1]));
        }
        return n;
    }
};

} // namespace

size_t UnpackSong(const uint8_t* packed, uint8_t* out, size_t size) {
    // About 4 KB of model: on the stack only while unpacking.
    Decoder d;
    d.in = packed + 4;
    d.range = 0xFFFFFFFFu;
    d.code = static_cast<uint32_t>(packed[0]) << 24 | static_cast<uint32_t>(packed[1]) << 16 |
             static_cast<uint32_t>(packed[2]) << 8 | packed[3];
    for (uint16_t& probability : d.model) {
        probability = kProbabilityStart;
    }
    size_t at = 0;
    size_t offset = 1;
    bool afterCopy = false;
    while (at < size) {
        if (d.bit(d.model[kMatchFlag + afterCopy])) {
            if (afterCopy || !d.bit(d.model[kRepeatFlag])) {
                offset = d.number(d.model + kOffsetNumber);
            }
            for (uint32_t length = d.number(d.model + kLengthNumber) + 1; length > 0; --length) {
                out[at] = out[at - offset];
                ++at;
            }
            afterCopy = true;
        } else {
            const uint8_t before = at > 0 ? out[at - 1] : 0;
            uint16_t* tree = d.model + kLiteralTree + (before >> kLiteralContextShift) * 256;
            unsigned node = 1;
            while (node < 256) {
                node = node << 1 | static_cast<unsigned>(d.bit(tree[node]));
            }
            out[at++] = static_cast<uint8_t>(node);
            afterCopy = false;
        }
    }
    return static_cast<size_t>(d.in - packed);
}

} // namespace minnow

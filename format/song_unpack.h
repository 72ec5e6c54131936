// The packed song image: the player carries its song packed and unpacks it once at
// start. The format is LZ77 (literal bytes and copies of earlier output) with every
// decision coded by an adaptive binary range coder, which packs the song's long
// zero runs and repeated planes to a few kilobytes behind a decoder of a few
// hundred bytes. The packer (song_pack.h) and this decoder share the model
// below; change one and the other must follow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minnow::pack {

// Probabilities of a 0 bit, in units of 1/4096, moving a 1/16 of the way towards
// each coded bit.
inline constexpr int kProbabilityBits = 12;
inline constexpr uint16_t kProbabilityStart = 1 << (kProbabilityBits - 1);
inline constexpr int kAdaptShift = 4;
// The range is renormalised a byte at a time once it drops below this.
inline constexpr uint32_t kRangeTop = 1u << 24;

// Numbers (lengths and offsets) are coded as an Elias gamma code whose every bit
// has its own probability: a "more bits follow" flag and a data bit per position.
inline constexpr int kNumberBits = 32;
inline constexpr int kNumberProbabilities = 2 * kNumberBits;

// Literals are coded bit by bit down a binary tree, in a context of the high bits
// of the byte before them.
inline constexpr int kLiteralContextShift = 5;
inline constexpr int kLiteralContexts = 256 >> kLiteralContextShift;

// Every probability of the model, in one array, all starting at kProbabilityStart.
// The first decision after a literal and after a copy has its own probability.
inline constexpr int kMatchFlag = 0;                          // copy or literal, [2]
inline constexpr int kRepeatFlag = kMatchFlag + 2;            // copy from the last offset
inline constexpr int kOffsetNumber = kRepeatFlag + 1;         // offset, from 1
inline constexpr int kLengthNumber = kOffsetNumber + kNumberProbabilities; // length - 1
inline constexpr int kLiteralTree = kLengthNumber + kNumberProbabilities;
inline constexpr int kModelSize = kLiteralTree + kLiteralContexts * 256;

} // namespace minnow::pack

namespace minnow {

// Unpacks `size` bytes from `packed` into `out`. The packed data must come from
// the packer and `size` must be the size it packed: nothing is checked. Returns the
// number of packed bytes read.
size_t UnpackSong(const uint8_t* packed, uint8_t* out, size_t size);

// Unpacks `size` bytes from `packedSize` bytes that may come from anywhere (the
// tools' side, in minnow_format_write): false, with `out` holding anything, when
// they run out before `size` bytes are unpacked or a copy would reach before the
// start of `out`.
bool UnpackSongChecked(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t size);

} // namespace minnow

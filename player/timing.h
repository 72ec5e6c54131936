// The player's clock. It renders at one fixed sample rate, which the sound device,
// the offline renderer and every tool that counts frames take from here; a song's
// ticks become frames through its tempo in integers, with no rounding drift.
#pragma once

#include <cstdint>

namespace minnow {

inline constexpr uint32_t kSampleRate = 44100;

// Frames in 10 ms. A tempo word (microseconds per quarter note) times this is the
// tempo factor, frames per quarter note x 10,000; divided by the song's tick divisor
// (ticks per quarter note x 10,000) it gives frames per tick.
inline constexpr uint32_t kFramesPer10Ms = kSampleRate / 100;
static_assert(kFramesPer10Ms * 100 == kSampleRate, "the tempo factor needs whole frames per 10 ms");

// The largest tempo word whose factor fits 32 bits: songs must stay at or below it.
inline constexpr uint32_t kMaxTempoWord = 0xFFFFFFFFu / kFramesPer10Ms;

inline constexpr uint32_t kDefaultTempoFactor = 500000u * kFramesPer10Ms; // 120 bpm

// Frames from one tick to another `ticks` later under a tempo factor, for a song of
// tick divisor `divisor`, with the fractional frames carried in `remainder` (in
// units of one divisor-th of a frame) so that audio time never drifts from song
// time. The carry stays below the divisor, which may be above 2^31 (up to
// 4,294,960,000): it is compared with what a whole frame still lacks instead of
// being added to first, so that it never overflows its 32 bits.
inline uint32_t FramesForTicks(uint32_t ticks, uint32_t tempoFactor, uint32_t divisor,
                               uint32_t& remainder) {
    const uint64_t product = static_cast<uint64_t>(ticks) * tempoFactor;
    auto frames = static_cast<uint32_t>(product / divisor);
    const auto fraction = static_cast<uint32_t>(product % divisor);
    const uint32_t lacking = divisor - remainder;
    if (fraction >= lacking) {
        remainder = fraction - lacking;
        ++frames;
    } else {
        remainder += fraction;
    }
    return frames;
}

// The remainder FramesForTicks started from, given the one it left: the carry it
// made, if any, shows in whether the result lies below the fraction it added.
inline uint32_t RemainderBefore(uint32_t ticks, uint32_t tempoFactor, uint32_t divisor,
                                uint32_t remainderAfter) {
    const auto fraction =
        static_cast<uint32_t>(static_cast<uint64_t>(ticks) * tempoFactor % divisor);
    return remainderAfter >= fraction ? remainderAfter - fraction
                                      : remainderAfter + (divisor - fraction);
}

} // namespace minnow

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

} // namespace minnow

// Channel-strip low shelf: a fixed 150 Hz corner that raises the bass by 0 to +12 dB.
#pragma once

#include <cstdint>

namespace minnow {

struct BassBoostParams {
    float boost; // 0..128: shelf gain 2^(boost / 64) at 0 Hz; rounding to 0 turns the unit off
};

// One per channel strip. Both sides share the coefficients; each side keeps its own
// history (index 0 left, 1 right). Coefficients are already divided by a0.
struct BassBoostState {
    int32_t enabled; // boost rounded to the nearest integer; 0 = off
    float a1, a2;
    float b0, b1, b2;
    float x1[2], x2[2];
    float y1[2], y2[2];

    // Nothing to do: the engine's zero fill is the start state (off, history clear).
    void init();
    // Once per block. Recomputes the coefficients unless the unit is off, in which case
    // the previous coefficients stay; never touches the history.
    void set(const BassBoostParams& p);
    // Filters `frames` interleaved stereo frames in place. Returns at once when off.
    void render(float* stereo, int32_t frames);
};

} // namespace minnow

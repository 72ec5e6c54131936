// Feed-forward compressor with a lookahead delay, a peak or RMS detector on the mid
// signal or on each side, smoothed gain and optional make-up gain.
#pragma once

#include <cstdint>

namespace minnow {

// All nine on the 0..128 parameter scale.
struct CompressorParams {
    float mode;       // rounded: 0 off, 1 peak, 2 RMS
    float stereo;     // rounded: 0 one level from the mid signal, 1 a level per side
    float autoGain;   // rounded, nonzero: output scaled by 1 / threshold
    float lookahead;  // signal delay in milliseconds (44.1 samples each)
    float threshold;  // 8 * 2^(10 (threshold / 128 - 1)): -42.1 dB at 0, +18.1 dB at 128
    float ratio;      // L times threshold (L >= 1) leaves at L / (1 + ratio / 128 (L - 1)) times it
    float attack;     // smoothing 2^(-12 attack / 128) while the gain falls
    float release;    // smoothing 2^(-16 release / 128) while the gain rises or holds
    float outputGain; // 2^((outputGain - 64) / 16)
};

// Ring capacity in frames: a lookahead up to 129 ms fits; larger values are clamped.
inline constexpr int32_t kLookaheadFrames = 5700;
// RMS window in samples (a power of two: the position wraps with a mask).
inline constexpr int32_t kRmsWindow = 8192;

struct CompressorState {
    int32_t modeWord; // bit 2: off; else bit 0 RMS, bit 1 independent sides
    int32_t lastMode; // mode word at the last reset
    float invThreshold;
    float ratioFactor;
    float outputScale;
    float attackCoef;
    float releaseCoef;
    int32_t lookaheadLen; // highest ring slot; the ring cycles through lookaheadLen + 1
    int32_t lookaheadPos;
    float smoothGain[2];
    float peak[2]; // mid (linked) or left, right
    int32_t rmsPos;
    float sumSquares[2];                      // mid (linked) or left, right
    float lookaheadBuf[kLookaheadFrames * 2]; // interleaved, pre-scaled by invThreshold
    float rmsWindow[kRmsWindow * 2]; // linked: first kRmsWindow floats; else interleaved pairs

    // Sets the start mode word; everything else keeps the engine's zero fill.
    void init();
    // Once per block (channel) or once (master). A changed mode word resets the
    // detectors and gains; the lookahead ring is never cleared.
    void set(const CompressorParams& p);
    // Compresses `frames` interleaved stereo frames in place. `scratch` must hold
    // 2 * frames floats; the detector leaves its per-frame levels there (left levels
    // first, then right). Returns at once, touching nothing, while the unit is off.
    void render(float* stereo, int32_t frames, float* scratch);
};

} // namespace minnow

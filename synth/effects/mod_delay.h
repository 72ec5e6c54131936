// Stereo delay with two taps swept by one triangle LFO: the channel chorus/flanger and
// the global echo.
#pragma once

#include <cstdint>

namespace minnow {

// Line lengths in floats: one pair per channel strip, one pair for the global echo.
inline constexpr int32_t kChannelDelayLength = 2048;
inline constexpr int32_t kGlobalDelayLength = 32768;

// All seven on the 0..128 parameter scale.
struct ModDelayParams {
    float amount;     // wet = (amount - 64) / 64, dry = 1 - |wet|; 64 bypasses the unit
    float feedback;   // feedback gain = (feedback - 64) / 64
    float delayLeft;  // base delay, scaled by (length - 1024) / 128 samples per step
    float delayRight; // as delayLeft
    float lfoRate;    // 0.0198 Hz at 0 to 20.27 Hz at 128 (44,100 Hz)
    float lfoDepth;   // sweep depth, 0..1023 samples
    float lfoPhase;   // right-tap LFO offset: 64 none, 0 and 128 half a cycle
};

struct ModDelayState {
    float* lineLeft;  // engine-owned, mask + 1 floats
    float* lineRight; // engine-owned, mask + 1 floats
    int32_t mask;     // line length - 1; the length is a power of two
    int32_t writePos;
    int32_t delayLeftSamples;
    int32_t delayRightSamples;
    uint32_t phase;       // LFO phase, 2^32 per cycle
    uint32_t phaseStep;   // LFO phase increment per sample
    uint32_t phaseOffset; // added to phase for the right tap
    int32_t depth;        // sweep depth in samples
    float feedbackGain;
    float dryGain;
    float wetGain;

    // Hands the unit its two lines (engine storage) and their length mask (length - 1,
    // length a power of two, at most kGlobalDelayLength). Called before init.
    void attach(float* left, float* right, int32_t mask);
    // Clears both lines and rewinds the write position and the LFO phase.
    void init();
    // Turns a parameter block into gains, delays in samples and LFO increments. Never
    // touches the lines, the write position or the phase.
    void set(const ModDelayParams& p);
    // Channel use: processes `frames` interleaved stereo frames in place, dry plus wet.
    void render(float* stereo, int32_t frames);
    // Global use: feeds `frames` mono samples from `bus` to both taps and adds only the
    // wet signal to the interleaved stereo frames of `stereoOut`.
    void renderSend(const float* bus, float* stereoOut, int32_t frames);
};

} // namespace minnow

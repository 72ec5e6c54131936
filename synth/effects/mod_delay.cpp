// Two interpolated taps on a pair of power-of-two lines, swept by a triangle LFO.
#include "synth/effects/mod_delay.h"

#include "synth/units/numerics.h"

#include <cstring>

namespace minnow {

namespace {

// The LFO increment per sample at rate parameter 128 and 44,100 Hz: 20.27 Hz.
constexpr float kLfoTopStep = 1973915.5f;
// The base delays leave room for the deepest sweep (1023 samples) plus the interpolation
// neighbour: K = (length - 1 - 1023) / 128 samples per parameter step.
constexpr int32_t kSweepRoom = 1024;
constexpr float kMaxDepth = 1023.0f;
constexpr float kFractionScale = 1.0f / 8388608.0f; // 2^-23

// Rises from 0 to 2^32 - 2 over the first half cycle and falls back over the second.
inline uint32_t triangle(uint32_t p) {
    const uint32_t fold = static_cast<uint32_t>(static_cast<int32_t>(p) >> 31);
    return (p << 1) ^ fold;
}

// One frame of both taps. Reads happen before writes, so a read index equal to the write
// position yields the sample written one line length earlier. Index arithmetic is done in
// uint32_t: the mask makes the wrap exact and nothing can overflow.
struct Taps {
    float* left;
    float* right;
    uint32_t mask;
    uint32_t baseLeft;
    uint32_t baseRight;
    uint32_t offset;
    uint32_t depth;
    float feedback;

    // Returns the wet values of the frame in vl, vr and writes the line inputs.
    inline void run(uint32_t w, uint32_t phase, float inL, float inR, float& vl, float& vr) const {
        // Right tap first: delay d + f, between slots w - d - 1 (older) and w - d (newer).
        {
            const uint64_t prod = static_cast<uint64_t>(triangle(phase + offset)) * depth;
            const uint32_t d = baseRight + static_cast<uint32_t>(prod >> 32);
            const float f = static_cast<float>(static_cast<uint32_t>(prod) >> 9) * kFractionScale;
            const float older = right[(w - d - 1u) & mask];
            const float newer = right[(w - d) & mask];
            vr = older + (1.0f - f) * (newer - older);
            right[w] = inR + feedback * vr;
        }
        // Left tap: the same pair of reads one slot later, so it sits one sample earlier.
        {
            const uint64_t prod = static_cast<uint64_t>(triangle(phase)) * depth;
            const uint32_t d = baseLeft + static_cast<uint32_t>(prod >> 32);
            const float f = static_cast<float>(static_cast<uint32_t>(prod) >> 9) * kFractionScale;
            const float older = left[(w - d) & mask];
            const float newer = left[(w - d + 1u) & mask];
            vl = older + (1.0f - f) * (newer - older);
            left[w] = inL + feedback * vl;
        }
    }
};

Taps tapsOf(const ModDelayState& s) {
    return Taps{s.lineLeft,
                s.lineRight,
                static_cast<uint32_t>(s.mask),
                static_cast<uint32_t>(s.delayLeftSamples),
                static_cast<uint32_t>(s.delayRightSamples),
                s.phaseOffset,
                static_cast<uint32_t>(s.depth),
                s.feedbackGain};
}

} // namespace

void ModDelayState::attach(float* left, float* right, int32_t lengthMask) {
    lineLeft = left;
    lineRight = right;
    mask = lengthMask;
}

void ModDelayState::init() {
    const size_t bytes = (static_cast<size_t>(mask) + 1) * sizeof(float);
    if (lineLeft != nullptr) {
        std::memset(lineLeft, 0, bytes);
    }
    if (lineRight != nullptr) {
        std::memset(lineRight, 0, bytes);
    }
    writePos = 0;
    phase = 0;
}

void ModDelayState::set(const ModDelayParams& p) {
    wetGain = (p.amount - 64.0f) / 64.0f;
    dryGain = 1.0f - magnitude(wetGain);
    feedbackGain = (p.feedback - 64.0f) / 64.0f;
    const float k = static_cast<float>(mask + 1 - kSweepRoom) / 128.0f;
    delayLeftSamples = toInt(p.delayLeft * k);
    delayRightSamples = toInt(p.delayRight * k);
    phaseStep = toUint(expCurve10(p.lfoRate / 128.0f) * kLfoTopStep * rates.rateScale);
    depth = toInt(p.lfoDepth / 128.0f * kMaxDepth);
    // A signed fraction of a cycle in [-1/2, 1/2], doubled into the 32-bit phase range.
    phaseOffset = toUint((p.lfoPhase - 64.0f) / 128.0f * 2147483648.0f) << 1;
}

void ModDelayState::render(float* stereo, int32_t frames) {
    if (wetGain == 0.0f) {
        return;
    }
    const Taps taps = tapsOf(*this);
    const float dry = dryGain, wet = wetGain;
    const uint32_t step = phaseStep;
    uint32_t w = static_cast<uint32_t>(writePos);
    uint32_t ph = phase;
    for (int32_t i = 0; i < frames; ++i) {
        const float inL = stereo[2 * i];
        const float inR = stereo[2 * i + 1];
        float vl, vr;
        taps.run(w, ph, inL, inR, vl, vr);
        stereo[2 * i] = dry * inL + wet * vl;
        stereo[2 * i + 1] = dry * inR + wet * vr;
        ph += step;
        w = (w + 1u) & taps.mask;
    }
    writePos = static_cast<int32_t>(w);
    phase = ph;
}

void ModDelayState::renderSend(const float* bus, float* stereoOut, int32_t frames) {
    if (wetGain == 0.0f) {
        return;
    }
    const Taps taps = tapsOf(*this);
    const float wet = wetGain;
    const uint32_t step = phaseStep;
    uint32_t w = static_cast<uint32_t>(writePos);
    uint32_t ph = phase;
    for (int32_t i = 0; i < frames; ++i) {
        const float in = bus[i];
        float vl, vr;
        taps.run(w, ph, in, in, vl, vr);
        stereoOut[2 * i] += wet * vl;
        stereoOut[2 * i + 1] += wet * vr;
        ph += step;
        w = (w + 1u) & taps.mask;
    }
    writePos = static_cast<int32_t>(w);
    phase = ph;
}

} // namespace minnow

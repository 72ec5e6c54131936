// Oscillator rendering: one routine per waveform and ring setting, chosen once per run.
#include "synth/units/oscillator.h"

#include "synth/units/numerics.h"
#include "synth/units/seed.h"

#include <algorithm>

namespace minnow {

namespace {

constexpr float kParamToFraction = 0.0078125f; // 1/128: 0..128 parameter to 0..1
constexpr float kCentre = 64.0f;               // centre of transpose and detune
constexpr float kMiddleNote = 60.0f;           // the note that sounds at pitchBase
constexpr uint32_t kQuarterCycle = 0x40000000u;
constexpr uint32_t kHalfCycle = 0x80000000u;
constexpr float kSmallestFraction = 0x1p-23f; // one step of phaseFraction
constexpr float kSineFoldScale = 0x1p-23f;    // 31-bit folded phase >> 8 to [0, 1)

template <bool Ring> inline float combine(float b, float v) {
    return Ring ? b * v : b + v;
}

// Case index of a box-filtered sample: bit 2 the previous phase lies before the corner,
// bit 1 this step wrapped, bit 0 the current phase lies before the corner.
constexpr uint32_t kRising = 0b101;
constexpr uint32_t kCornerInside = 0b100;
constexpr uint32_t kWrapInside = 0b011;
constexpr uint32_t kWrapThenCorner = 0b010;
constexpr uint32_t kCornerThenWrap = 0b111;
constexpr uint32_t kImpossibleRising = 0b001; // no wrap, yet the phase fell below the corner

inline uint32_t caseIndex(uint32_t previous, uint32_t phase, uint32_t increment, uint32_t corner) {
    return (static_cast<uint32_t>(previous < corner) << 2) |
           (static_cast<uint32_t>(phase < increment) << 1) | static_cast<uint32_t>(phase < corner);
}

void renderOff(OscillatorState&, float*, int32_t) {}

// Each TriSaw sample is the mean of the continuous triangle over the sample period
// [phi - f, phi], so the corners are band-limited. x = phi - corner; a and b are the
// slope factors of the falling and rising parts.
template <bool Ring> void renderTriSaw(OscillatorState& s, float* buffer, int32_t count) {
    const uint32_t increment = s.increment;
    const uint32_t corner = s.corner;
    const float f = phaseFraction(increment);
    const float r = phaseFraction(corner);
    const float g = s.gain;
    const float a = -g / (1.0f - r);
    // A corner below the phase resolution truncates to r = 0 while the integer
    // comparisons can still see it; dividing by the smallest fraction instead of 0
    // keeps the rising slope finite, and every term it enters is then at most g.
    const float b = g / std::max(r, kSmallestFraction);
    uint32_t phase = s.phase;

    if (f == 0.0f) {
        // Increments below 512 vanish at 23-bit resolution and the corner and wrap
        // formulas would divide by zero. The mean over a vanishing period is the
        // waveform's own value at the phase, which is what is produced instead.
        for (int32_t i = 0; i < count; ++i) {
            const float x = phaseFraction(phase) - r;
            const float v = g + (x < 0.0f ? b : a) * (x + x);
            buffer[i] = combine<Ring>(buffer[i], v);
            phase += increment;
        }
        s.phase = phase;
        return;
    }

    const float invF = 1.0f / f;
    const float oneMinusF = 1.0f - f;
    uint32_t previous = phase - increment;
    for (int32_t i = 0; i < count; ++i) {
        const float x = phaseFraction(phase) - r;
        float v;
        switch (caseIndex(previous, phase, increment, corner)) {
        case kRising:
        case kImpossibleRising:
            v = g + b * (x + x - f);
            break;
        case kCornerInside: {
            const float beforeCorner = x - f;
            v = g + (a * x * x - b * beforeCorner * beforeCorner) * invF;
            break;
        }
        case kWrapInside: {
            const float beforeWrap = 1.0f + x - f;
            v = g - (a * beforeWrap * beforeWrap - b * x * x + g) * invF;
            break;
        }
        case kWrapThenCorner:
            v = g - (a * oneMinusF * (x + x + oneMinusF) + g) * invF;
            break;
        case kCornerThenWrap:
            v = g - (b * oneMinusF * (x + x + oneMinusF) + g) * invF;
            break;
        default: // only the falling part; 0b110 cannot occur either
            v = g + a * (x + x - f);
            break;
        }
        buffer[i] = combine<Ring>(buffer[i], v);
        previous = phase;
        phase += increment;
    }
    s.phase = phase;
}

// Each Pulse sample is the mean of the continuous pulse (+g before the corner, -g
// after it) over the sample period [phi - f, phi].
template <bool Ring> void renderPulse(OscillatorState& s, float* buffer, int32_t count) {
    const uint32_t increment = s.increment;
    const uint32_t corner = s.corner;
    const float f = phaseFraction(increment);
    const float r = phaseFraction(corner);
    const float g = s.gain;
    uint32_t phase = s.phase;

    if (f == 0.0f) {
        // As for TriSaw: the vanishing period's mean is the pulse's value at the phase.
        for (int32_t i = 0; i < count; ++i) {
            const float v = phaseFraction(phase) < r ? g : -g;
            buffer[i] = combine<Ring>(buffer[i], v);
            phase += increment;
        }
        s.phase = phase;
        return;
    }

    const float h = g / f;
    const float wholeHigh = (r + r) * h - g;       // the high part lies inside the period
    const float wholeLow = (r + r - 2.0f) * h + g; // the low part lies inside the period
    uint32_t previous = phase - increment;
    for (int32_t i = 0; i < count; ++i) {
        const float phi = phaseFraction(phase);
        float v;
        switch (caseIndex(previous, phase, increment, corner)) {
        case kRising:
        case kImpossibleRising:
            v = g;
            break;
        case kCornerInside:
            v = g + 2.0f * (r - phi) * h;
            break;
        case kWrapInside:
            v = (phi + phi) * h - g;
            break;
        case kWrapThenCorner:
            v = wholeHigh;
            break;
        case kCornerThenWrap:
            v = wholeLow;
            break;
        default:
            v = -g;
            break;
        }
        buffer[i] = combine<Ring>(buffer[i], v);
        previous = phase;
        phase += increment;
    }
    s.phase = phase;
}

// The phase, shifted by a quarter cycle and folded into a triangle, is already the
// sine's argument in [-pi/2, pi/2): no range reduction is needed per sample.
template <bool Ring> void renderSine(OscillatorState& s, float* buffer, int32_t count) {
    const uint32_t increment = s.increment;
    const float g = s.gain;
    uint32_t phase = s.phase;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t folded = phase + kQuarterCycle;
        if (folded >= kHalfCycle) {
            folded = ~folded;
        }
        const float m = static_cast<float>(folded >> 8) * kSineFoldScale;
        const float y = kPi * (1.0f + m) - kThreeHalfPi;
        buffer[i] = combine<Ring>(buffer[i], g * sinePoly(y));
        phase += increment;
    }
    s.phase = phase;
}

// White noise through a state-variable filter whose damping falls as `color` rises,
// from a flat pass at color 0 to a narrow band at 128. The phase is not used.
template <bool Ring> void renderNoise(OscillatorState& s, float* buffer, int32_t count) {
    const float k = s.noiseCoef;
    const float d = s.noiseDamp;
    const float g = s.gain;
    uint32_t seed = s.seed;
    float low = s.noiseLow;
    float band = s.noiseBand;
    for (int32_t i = 0; i < count; ++i) {
        seed = randomStep(seed);
        // 2 + (seed >> 9) * 2^-22 shifted down to [-1, 1); exact in single precision.
        const float n = phaseFraction2(seed) - 3.0f;
        low += k * band;
        const float high = n - d * band - low;
        band += k * high;
        buffer[i] = combine<Ring>(buffer[i], g * ((high + low) * d + band));
    }
    s.seed = seed;
    s.noiseLow = low;
    s.noiseBand = band;
}

// The buffer offsets the phase by two cycles per unit of amplitude. The added 1 is a
// whole cycle, so a silent buffer gives the plain sine.
template <bool Ring> void renderFmSine(OscillatorState& s, float* buffer, int32_t count) {
    const uint32_t increment = s.increment;
    const float g = s.gain;
    uint32_t phase = s.phase;
    for (int32_t i = 0; i < count; ++i) {
        const float b = buffer[i];
        float v = g * fastSine((b + b + 1.0f + phaseFraction(phase)) * kTwoPi);
        if constexpr (Ring) {
            v *= b;
        }
        buffer[i] = v;
        phase += increment;
    }
    s.phase = phase;
}

using RenderRun = void (*)(OscillatorState&, float*, int32_t);

// Indexed by mode & 7, then ring & 1.
constexpr RenderRun kRenderRuns[8][2] = {
    {renderOff, renderOff},
    {renderTriSaw<false>, renderTriSaw<true>},
    {renderPulse<false>, renderPulse<true>},
    {renderSine<false>, renderSine<true>},
    {renderNoise<false>, renderNoise<true>},
    {renderFmSine<false>, renderFmSine<true>},
    {renderOff, renderOff},
    {renderOff, renderOff},
};

} // namespace

void OscillatorState::init() {
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    seed = drawSeed();
}

void OscillatorState::set(const OscillatorParams& p) {
    mode = toInt(p.mode);
    ring = toInt(p.ring);
    pitchOffset = (p.transpose - kCentre) + (p.detune - kCentre) * kParamToFraction;
    updatePitch();
    gain = p.volume * kParamToFraction;
    const float r = p.color * kParamToFraction;
    // color 128 (reachable through modulation) wraps the corner to 0.
    corner = cycleFraction(r);
    noiseDamp = 1.0f - squareRoot(r);
}

void OscillatorState::updatePitch() {
    noiseCoef = expCurve10((pitchOffset + kCentre) * kParamToFraction) * rates.rateScale;
    const float octaves = (pitchOffset + notePitch - kMiddleNote) * kOneTwelfth;
    // A product of 2^31 or more converts to the top bit alone: exactly half the rate.
    increment = toUint(pow2(octaves) * rates.pitchBase);
}

void OscillatorState::render(float* buffer, int32_t count) {
    kRenderRuns[mode & 7][ring & 1](*this, buffer, count);
}

} // namespace minnow

// Multi-mode distortion: per-block decoding and one tight loop per mode and layout.
#include "synth/units/distortion.h"

#include "synth/units/elementary.h"
#include "synth/units/numerics.h"
#include "synth/units/reference_loops.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace minnow {

namespace {

constexpr float kParamToFraction = 0.0078125f;  // 1/128: patch scale to 0..1
constexpr float kUnityDrive = 32.0f;            // drive at which the gain is 1
constexpr float kDriveOctavesPerStep = 0.0625f; // the gain doubles every 16 drive steps
constexpr float kCentreBias = 64.0f;            // bias without offset
constexpr float kCrushStepPerAmount = 256.0f;   // amount 1 widens the step by 256 units
constexpr float kFullScale16 = 32768.0f;        // float 1.0 in 16-bit units
constexpr int32_t kCrushLimit = 32767;          // symmetric 16-bit clamp
constexpr float kCrushUnit = 3.0517578125e-05f; // 2^-15: 16-bit units back to float
constexpr int kXorShift = 9;                    // bias 1..127 flips bits 9..15
constexpr int32_t kFilterModeBase = 4;          // FilterLowPass (5) runs filter mode 1

// The hold step is a cycle fraction: round(curve * 2^31) doubled, in single precision
// like every other parameter. Amount 128 gives 2^31, which saturates to the top bit
// and doubles to 0: the held value is kept for good.
uint32_t holdStepFor(float amount) {
    return cycleFraction(expCurve10(amount * kParamToFraction));
}

// Modes outside 0..9 select no behaviour and act as Off.
DistortionMode activeMode(int32_t mode) {
    return static_cast<uint32_t>(mode) < static_cast<uint32_t>(kDistortionModeCount)
               ? static_cast<DistortionMode>(mode)
               : DistortionMode::Off;
}

// Per-sample shapes, built from the state before a run so the loop sees only locals.
struct ArctanShape {
    float gain, offset, level;
    explicit ArctanShape(const DistortionState& s)
        : gain(s.gain), offset(s.offset), level(s.level) {}
    float operator()(float x) const { return fastAtan(x * gain + offset) * level; }
};

struct ClipShape {
    float gain, offset, level;
    explicit ClipShape(const DistortionState& s) : gain(s.gain), offset(s.offset), level(s.level) {}
    float operator()(float x) const {
        float v = x * gain + offset;
        v = std::min(v, 1.0f);
        v = std::max(v, -1.0f);
        return v * level;
    }
};

struct CrushShape {
    float scale;
    uint32_t step;
    int32_t mask;
    explicit CrushShape(const DistortionState& s)
        : scale(s.crushScale), step(static_cast<uint32_t>(s.crushStep)), mask(s.xorMask) {}
    float operator()(float x) const {
        // The product wraps modulo 2^32 like a 32-bit integer multiply; working in
        // unsigned keeps that defined. A huge input therefore may land on either side
        // of the clamp, as it would in the integer unit.
        const uint32_t product = static_cast<uint32_t>(toInt(x * scale)) * step;
        int32_t v = static_cast<int32_t>(product);
        v = std::min(v, kCrushLimit);
        v = std::max(v, -kCrushLimit);
        v ^= mask;
        return static_cast<float>(v) * kCrushUnit;
    }
};

using Run = void (*)(DistortionState&, const float*, float*, int32_t);

void runOff(DistortionState&, const float* input, float* output, int32_t count) {
    if (input != output) {
        std::memmove(output, input, static_cast<size_t>(count) * sizeof(float));
    }
}

template <class Shape>
void runShape(DistortionState& s, const float* input, float* output, int32_t count) {
    const Shape shape(s);
    for (int32_t i = 0; i < count; ++i) {
        output[i] = shape(input[i]);
    }
}

// The input is sampled at the carry, so a run starts with the old held value unless
// its first step carries.
void runDecimateMono(DistortionState& s, const float* input, float* output, int32_t count) {
    const uint32_t step = s.holdStep;
    uint32_t counter = s.holdCount;
    float held = s.heldLeft;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t next = counter + step;
        if (next < counter) {
            held = input[i];
        }
        counter = next;
        output[i] = held;
    }
    s.holdCount = counter;
    s.heldLeft = held;
}

// One counter serves both sides, so left and right are always taken from one frame.
void runDecimateStereo(DistortionState& s, const float* input, float* output, int32_t frames) {
    const uint32_t step = s.holdStep;
    uint32_t counter = s.holdCount;
    float heldLeft = s.heldLeft;
    float heldRight = s.heldRight;
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t next = counter + step;
        if (next < counter) {
            heldLeft = input[2 * i];
            heldRight = input[2 * i + 1];
        }
        counter = next;
        output[2 * i] = heldLeft;
        output[2 * i + 1] = heldRight;
    }
    s.holdCount = counter;
    s.heldLeft = heldLeft;
    s.heldRight = heldRight;
}

// A voice's distortion keeps filterA at stride 1. A channel strip's distortion leaves
// its filters at stride 2 after its first stereo run, but it never renders mono.
void runFilterMono(DistortionState& s, const float* input, float* output, int32_t count) {
    s.filterA.render(input, output, count);
}

#if defined(MINNOW_HAVE_SSE)
// Both sides' filters at once, left in lane 0 and right in lane 1, each lane doing the
// filter unit's operations in its order: the two recursions overlap instead of
// running one after the other.
template <int Mode>
void runFilterPaired(DistortionState& s, const float* input, float* output, int32_t frames) {
    FilterState& a = s.filterA;
    FilterState& b = s.filterB;
    const __m128 f = _mm_setr_ps(a.freqCoef, b.freqCoef, 0.0f, 0.0f);
    const __m128 q = _mm_setr_ps(a.damping, b.damping, 0.0f, 0.0f);
    __m128 low = _mm_setr_ps(a.low, b.low, 0.0f, 0.0f);
    __m128 band = _mm_setr_ps(a.band, b.band, 0.0f, 0.0f);
    for (int32_t i = 0; i < frames; ++i) {
        const __m128 x = loadStereoFrame(input + 2 * i);
        low = _mm_add_ps(low, _mm_mul_ps(f, band));
        __m128 high = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(q, band)), low);
        band = _mm_add_ps(band, _mm_mul_ps(f, high));
        low = _mm_add_ps(low, _mm_mul_ps(f, band));
        high = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(q, band)), low);
        band = _mm_add_ps(band, _mm_mul_ps(f, high));
        __m128 y;
        if constexpr (Mode == 1) {
            y = low;
        } else if constexpr (Mode == 2) {
            y = band;
        } else if constexpr (Mode == 3) {
            y = high;
        } else if constexpr (Mode == 4) {
            y = _mm_add_ps(high, low);
        } else {
            y = _mm_add_ps(_mm_add_ps(high, band), low);
        }
        storeStereoFrame(output + 2 * i, y);
    }
    float lanes[4];
    _mm_storeu_ps(lanes, low);
    a.low = lanes[0];
    b.low = lanes[1];
    _mm_storeu_ps(lanes, band);
    a.band = lanes[0];
    b.band = lanes[1];
}
#endif

void runFilterStereo(DistortionState& s, const float* input, float* output, int32_t frames) {
    constexpr int32_t kInterleaved = 2;
    s.filterA.stride = kInterleaved;
    s.filterB.stride = kInterleaved;
#if defined(MINNOW_HAVE_SSE)
    // Both filters share their mode (set from one block); bypass selectors copy.
    using Run = void (*)(DistortionState&, const float*, float*, int32_t);
    static constexpr Run kPaired[8] = {nullptr,
                                       runFilterPaired<1>,
                                       runFilterPaired<2>,
                                       runFilterPaired<3>,
                                       runFilterPaired<4>,
                                       runFilterPaired<5>,
                                       nullptr,
                                       nullptr};
    const Run paired = kPaired[static_cast<uint32_t>(s.filterA.mode) & 7u];
    if (!referenceLoops && paired != nullptr && s.filterA.mode == s.filterB.mode) {
        paired(s, input, output, frames);
        return;
    }
#endif
    s.filterA.render(input, output, frames);
    s.filterB.render(input + 1, output + 1, frames);
}

// The sample-by-sample modes treat both sides alike, as one run of 2 * frames floats.
template <Run Mono>
void runBothSides(DistortionState& s, const float* input, float* output, int32_t frames) {
    Mono(s, input, output, 2 * frames);
}

constexpr Run kMonoRuns[kDistortionModeCount] = {
    runOff,          runShape<ArctanShape>, runShape<ClipShape>, runShape<CrushShape>,
    runDecimateMono, runFilterMono,         runFilterMono,       runFilterMono,
    runFilterMono,   runFilterMono,
};

constexpr Run kStereoRuns[kDistortionModeCount] = {
    runBothSides<runOff>,
    runBothSides<runShape<ArctanShape>>,
    runBothSides<runShape<ClipShape>>,
    runBothSides<runShape<CrushShape>>,
    runDecimateStereo,
    runFilterStereo,
    runFilterStereo,
    runFilterStereo,
    runFilterStereo,
    runFilterStereo,
};

} // namespace

void DistortionState::init() {
    holdCount = 0;
    heldLeft = 0.0f;
    heldRight = 0.0f;
    filterA.init();
    filterB.init();
}

void DistortionState::set(const DistortionParams& p) {
    mode = toInt(p.mode);
    gain = pow2((p.drive - kUnityDrive) * kDriveOctavesPerStep);
    switch (activeMode(mode)) {
    case DistortionMode::Off:
        break;
    case DistortionMode::Arctan:
        // Dividing by atan(gain) keeps an input of 1 at the output level whatever the
        // drive, so drive changes the curve's shape and not the loudness.
        level = (p.amount * kParamToFraction) / atanRounded(gain);
        offset = (p.bias - kCentreBias) * kParamToFraction * 2.0f * gain;
        break;
    case DistortionMode::Clip:
        level = p.amount * kParamToFraction;
        offset = (p.bias - kCentreBias) * kParamToFraction * 2.0f * gain;
        break;
    case DistortionMode::Crush: {
        // The +1 keeps the step odd and nonzero: amount 0 is plain 16-bit rounding.
        const float s = kCrushStepPerAmount * p.amount + 1.0f;
        crushStep = toInt(s);
        crushScale = (kFullScale16 / s) * gain;
        xorMask = static_cast<int32_t>(static_cast<uint32_t>(toInt(p.bias)) << kXorShift);
        break;
    }
    case DistortionMode::Decimate:
        holdStep = holdStepFor(p.amount);
        break;
    case DistortionMode::FilterLowPass:
    case DistortionMode::FilterBandPass:
    case DistortionMode::FilterHighPass:
    case DistortionMode::FilterNotch:
    case DistortionMode::FilterPeak: {
        const FilterParams fp{static_cast<float>(mode - kFilterModeBase), p.amount, p.bias};
        filterA.set(fp);
        filterB.set(fp);
        break;
    }
    }
}

void DistortionState::renderMono(const float* input, float* output, int32_t count) {
    kMonoRuns[static_cast<int32_t>(activeMode(mode))](*this, input, output, count);
}

void DistortionState::renderStereo(const float* input, float* output, int32_t frames) {
    kStereoRuns[static_cast<int32_t>(activeMode(mode))](*this, input, output, frames);
}

} // namespace minnow

// Multi-mode distortion: per-block decoding and one tight loop per mode and layout.
#include "synth/units/distortion.h"

#include "synth/units/distortion_kernel.h"
#include "synth/units/elementary.h"
#include "synth/units/filter_kernel.h"
#include "synth/units/numerics.h"
#include "synth/units/reference_loops.h"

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

// The per-sample shapes (distortion_kernel.h) for one voice or side, built from the
// state before a run so the loop sees only locals.
using ArctanShape = MINNOW_ISA::ArctanShape<float>;
using ClipShape = MINNOW_ISA::ClipShape<float>;
using CrushShape = MINNOW_ISA::CrushShape<float>;

ArctanShape shapeOf(const DistortionState& s, const ArctanShape*) { return {s.gain, s.offset, s.level}; }
ClipShape shapeOf(const DistortionState& s, const ClipShape*) { return {s.gain, s.offset, s.level}; }
CrushShape shapeOf(const DistortionState& s, const CrushShape*) {
    return {s.crushScale, static_cast<uint32_t>(s.crushStep), s.xorMask};
}

using Run = void (*)(DistortionState&, const float*, float*, int32_t);

void runOff(DistortionState&, const float* input, float* output, int32_t count) {
    if (input != output) {
        std::memmove(output, input, static_cast<size_t>(count) * sizeof(float));
    }
}

template <class Shape>
void runShape(DistortionState& s, const float* input, float* output, int32_t count) {
    const Shape shape = shapeOf(s, static_cast<const Shape*>(nullptr));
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
        output[i] = MINNOW_ISA::decimateStep(input[i], counter, step, held);
    }
    s.holdCount = counter;
    s.heldLeft = held;
}

// A stereo frame's two sides in lanes 0 and 1 of a vector, and back.
using Pair = MINNOW_ISA::Simd<4>::F;
using PairBits = MINNOW_ISA::Simd<4>::U;

Pair loadFrame(const float* p) {
    Pair v = {};
    std::memcpy(&v, p, 2 * sizeof(float));
    return v;
}

void storeFrame(float* p, Pair v) { std::memcpy(p, &v, 2 * sizeof(float)); }

// One counter serves both sides, so left and right are always taken from one frame:
// the two sides run in two lanes that carry together.
void runDecimateStereo(DistortionState& s, const float* input, float* output, int32_t frames) {
    const PairBits step = MINNOW_ISA::splat<PairBits>(s.holdStep);
    PairBits counter = MINNOW_ISA::splat<PairBits>(s.holdCount);
    Pair held = {s.heldLeft, s.heldRight, 0.0f, 0.0f};
    for (int32_t i = 0; i < frames; ++i) {
        storeFrame(output + 2 * i, MINNOW_ISA::decimateStep(loadFrame(input + 2 * i), counter, step, held));
    }
    s.holdCount = counter[0];
    s.heldLeft = held[0];
    s.heldRight = held[1];
}

// A voice's distortion keeps filterA at stride 1. A channel strip's distortion leaves
// its filters at stride 2 after its first stereo run, but it never renders mono.
void runFilterMono(DistortionState& s, const float* input, float* output, int32_t count) {
    s.filterA.render(input, output, count);
}

// Both sides' filters at once, left in lane 0 and right in lane 1: the two
// recursions overlap instead of running one after the other.
template <FilterMode Mode>
void runFilterPaired(DistortionState& s, const float* input, float* output, int32_t frames) {
    FilterState& a = s.filterA;
    FilterState& b = s.filterB;
    const Pair f = {a.freqCoef, b.freqCoef, 0.0f, 0.0f};
    const Pair q = {a.damping, b.damping, 0.0f, 0.0f};
    Pair low = {a.low, b.low, 0.0f, 0.0f};
    Pair band = {a.band, b.band, 0.0f, 0.0f};
    for (int32_t i = 0; i < frames; ++i) {
        const Pair high = MINNOW_ISA::filterTwoPasses(loadFrame(input + 2 * i), f, q, low, band);
        storeFrame(output + 2 * i, MINNOW_ISA::filterOutput<Mode>(low, band, high));
    }
    a.low = low[0];
    b.low = low[1];
    a.band = band[0];
    b.band = band[1];
}

void runFilterStereo(DistortionState& s, const float* input, float* output, int32_t frames) {
    constexpr int32_t kInterleaved = 2;
    s.filterA.stride = kInterleaved;
    s.filterB.stride = kInterleaved;
    // Both filters share their mode (set from one block); bypass selectors copy.
    static constexpr Run kPaired[8] = {nullptr,
                                       runFilterPaired<FilterMode::LowPass>,
                                       runFilterPaired<FilterMode::BandPass>,
                                       runFilterPaired<FilterMode::HighPass>,
                                       runFilterPaired<FilterMode::Notch>,
                                       runFilterPaired<FilterMode::Peak>,
                                       nullptr,
                                       nullptr};
    const Run paired = kPaired[static_cast<uint32_t>(s.filterA.mode) & 7u];
    if (!referenceLoops && paired != nullptr && s.filterA.mode == s.filterB.mode) {
        paired(s, input, output, frames);
        return;
    }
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

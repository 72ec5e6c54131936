// Oscillator rendering: one routine per waveform, chosen once per run.
#include "synth/units/oscillator.h"

#include <cstring>

#include "synth/units/numerics.h"
#include "synth/units/oscillator_kernel.h"
#include "synth/units/seed.h"

namespace minnow {

namespace {

constexpr float kParamToFraction = 0.0078125f; // 1/128: 0..128 parameter to 0..1
constexpr float kCentre = 64.0f;               // centre of transpose and detune
constexpr float kMiddleNote = 60.0f;           // the note that sounds at pitchBase

inline bool ringOf(const OscillatorState& s) { return (s.ring & 1) != 0; }

void renderOff(OscillatorState&, float*, int32_t) {}

using Four = MINNOW_ISA::Simd<4>::F;
using FourUints = MINNOW_ISA::Simd<4>::U;
using FourMask = MINNOW_ISA::Simd<4>::M;

// Runs a waveform whose samples depend on their own phase alone four samples at a time,
// each in a lane of its own: sample(phases, lanes) gives the samples at four
// consecutive phases, computing the lanes of `lanes` (the rest may hold anything).
// Each lane performs the operations of one sample as width 1 does, so the bits are
// the same; the last samples of an uneven count take part of a vector.
template <class Sample>
MINNOW_INLINE void renderByFours(OscillatorState& s, float* buffer, int32_t count, const Sample& sample) {
    using namespace MINNOW_ISA;
    using FourInts = Simd<4>::I;
    const FourMask ring = splat<FourMask>(ringOf(s) ? -1 : 0);
    const uint32_t increment = s.increment;
    FourUints phases = FourUints{0u, 1u, 2u, 3u} * increment + s.phase;
    const FourUints step = splat<FourUints>(4u * increment);
    float last[4] = {};
    for (int32_t i = 0; i < count; i += 4) {
        const int32_t rest = count - i;
        float* p = buffer + i;
        if (rest < 4) {
            // The last samples go through a vector of their own.
            std::memcpy(last, p, sizeof(float) * static_cast<size_t>(rest));
            p = last;
        }
        const FourMask lanes = FourInts{0, 1, 2, 3} < rest;
        store(p, ringOrAdd(ring, load<Four>(p), sample(phases, lanes)));
        if (rest < 4) {
            std::memcpy(buffer + i, last, sizeof(float) * static_cast<size_t>(rest));
        }
        phases += step;
    }
    s.phase += static_cast<uint32_t>(count) * increment;
}

// TriSaw and Pulse: each sample is the waveform's mean over its sample period.
template <template <class> class Wave>
void renderCornered(OscillatorState& s, float* buffer, int32_t count) {
    using namespace MINNOW_ISA;
    const Wave<Four> wave(splat<FourUints>(s.increment), splat<FourUints>(s.corner), splat<Four>(s.gain));
    if (wave.f[0] == 0.0f) {
        // Increments below 512 vanish at 23-bit resolution and the corner and wrap
        // formulas would divide by zero; the mean over a vanishing period is the
        // waveform's value at the phase.
        renderByFours(s, buffer, count, [&](FourUints phases, FourMask) { return wave.pointSample(phases); });
        return;
    }
    renderByFours(s, buffer, count,
                  [&](FourUints phases, FourMask lanes) { return wave.sample(phases - wave.increment, phases, lanes); });
}

void renderSine(OscillatorState& s, float* buffer, int32_t count) {
    const MINNOW_ISA::SineWave<Four> wave{MINNOW_ISA::splat<Four>(s.gain)};
    renderByFours(s, buffer, count, [&](FourUints phases, FourMask) { return wave.sample(phases); });
}

// The sample into the buffer: multiplied in where the oscillator ring-modulates, else
// added.
inline float combine(bool ring, float b, float v) { return MINNOW_ISA::ringOrAdd(ring, b, v); }

void renderNoise(OscillatorState& s, float* buffer, int32_t count) {
    const bool ring = ringOf(s);
    MINNOW_ISA::NoiseWave<float> wave{s.noiseCoef, s.noiseDamp, s.gain, s.seed, s.noiseLow, s.noiseBand};
    for (int32_t i = 0; i < count; ++i) {
        buffer[i] = combine(ring, buffer[i], wave.sample());
    }
    s.seed = wave.seed;
    s.noiseLow = wave.low;
    s.noiseBand = wave.band;
}

// The buffer is the modulation; the result replaces it (or, ringing, multiplies it).
void renderFmSine(OscillatorState& s, float* buffer, int32_t count) {
    const bool ring = ringOf(s);
    const MINNOW_ISA::FmSineWave<float> wave{s.gain};
    const uint32_t increment = s.increment;
    uint32_t phase = s.phase;
    for (int32_t i = 0; i < count; ++i) {
        const float b = buffer[i];
        const float v = wave.sample(b, phase);
        buffer[i] = ring ? v * b : v;
        phase += increment;
    }
    s.phase = phase;
}


using RenderRun = void (*)(OscillatorState&, float*, int32_t);

// Indexed by mode & 7.
constexpr RenderRun kRenderRuns[8] = {
    renderOff,
    renderCornered<MINNOW_ISA::TriSawWave>,
    renderCornered<MINNOW_ISA::PulseWave>,
    renderSine,
    renderNoise,
    renderFmSine,
    renderOff,
    renderOff,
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
    kRenderRuns[mode & 7](*this, buffer, count);
}

} // namespace minnow

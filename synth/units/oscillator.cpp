// Oscillator rendering: one routine per waveform, chosen once per run.
#include "synth/units/oscillator.h"

#include "synth/units/numerics.h"
#include "synth/units/oscillator_kernel.h"
#include "synth/units/seed.h"

namespace minnow {

namespace {

constexpr float kParamToFraction = 0.0078125f; // 1/128: 0..128 parameter to 0..1
constexpr float kCentre = 64.0f;               // centre of transpose and detune
constexpr float kMiddleNote = 60.0f;           // the note that sounds at pitchBase

// The sample into the buffer: multiplied in where the oscillator ring-modulates, else
// added. A choice per sample rather than a loop per setting: the two cost about the
// same, and one loop per waveform is half the code.
inline float combine(bool ring, float b, float v) { return MINNOW_ISA::ringOrAdd(ring, b, v); }

inline bool ringOf(const OscillatorState& s) { return (s.ring & 1) != 0; }

void renderOff(OscillatorState&, float*, int32_t) {}

// TriSaw and Pulse: each sample is the waveform's mean over its sample period.
template <template <class> class Wave>
void renderCornered(OscillatorState& s, float* buffer, int32_t count) {
    const Wave<float> wave(s.increment, s.corner, s.gain);
    const bool ring = ringOf(s);
    const uint32_t increment = s.increment;
    uint32_t phase = s.phase;
    if (wave.f == 0.0f) {
        // Increments below 512 vanish at 23-bit resolution and the corner and wrap
        // formulas would divide by zero; the mean over a vanishing period is the
        // waveform's value at the phase.
        for (int32_t i = 0; i < count; ++i) {
            buffer[i] = combine(ring, buffer[i], wave.pointSample(phase));
            phase += increment;
        }
        s.phase = phase;
        return;
    }
    uint32_t previous = phase - increment;
    for (int32_t i = 0; i < count; ++i) {
        buffer[i] = combine(ring, buffer[i], wave.sample(previous, phase, true));
        previous = phase;
        phase += increment;
    }
    s.phase = phase;
}

void renderSine(OscillatorState& s, float* buffer, int32_t count) {
    const bool ring = ringOf(s);
    const MINNOW_ISA::SineWave<float> wave{s.gain};
    const uint32_t increment = s.increment;
    uint32_t phase = s.phase;
    for (int32_t i = 0; i < count; ++i) {
        buffer[i] = combine(ring, buffer[i], wave.sample(phase));
        phase += increment;
    }
    s.phase = phase;
}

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

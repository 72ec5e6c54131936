// Low-frequency oscillator: parameter decoding, note start and the per-block step.
#include "synth/units/lfo.h"

#include "synth/units/elementary.h"
#include "synth/units/numerics.h"
#include "synth/units/seed.h"


namespace minnow {

namespace {

constexpr float kParamToFraction = 0.0078125f;     // 1/128: patch scale to 0..1
constexpr int32_t kHalfCycleBits = 30; // 2^31 * 0.5: a rate of 128 steps 1/4 cycle
constexpr uint32_t kPhaseMax = 0xFFFFFFFFu;
constexpr uint32_t kTopBit = 0x80000000u;
constexpr uint32_t kSelectorMask = 7u;
constexpr uint32_t kLowByte = 0xFFu;
constexpr float kHighestFraction = 1.0f - 0x1p-23f; // largest phaseFraction value
constexpr float kHalf = 0.5f;

// The rate step is the integer nearest to the exact curve times 2^30, so that it lands
// on the exact steps the sound is tuned to (1017142735 at rate 127, 696235434 at 120):
// a single-precision curve scaled to 2^30 would land up to 64 away from them.
uint32_t rateStepFor(float rate) {
    return nearestIntegerExp2(10.0 * (static_cast<double>(rate * kParamToFraction) - 1.0), kHalfCycleBits);
}

} // namespace

void LfoState::init() {
    phase = 0;
    lastPhase = 0;
    seed = drawSeed();
}

void LfoState::set(const LfoParams& p) {
    waveform = toInt(p.waveform);
    keySync = toInt(p.keySync);
    oneShot = toInt(p.oneShot);
    rateStep = rateStepFor(p.rate);
    startPhase = cycleFraction(p.startPhase * kParamToFraction);
    const uint32_t polarity = static_cast<uint32_t>(toInt(p.polarity)) & kLowByte;
    if (polarity == static_cast<uint32_t>(LfoPolarity::Negative)) {
        scale = -p.amount;
        offset = 0.0f;
    } else if (polarity == static_cast<uint32_t>(LfoPolarity::Bipolar)) {
        scale = p.amount;
        offset = -p.amount * kHalf;
    } else {
        scale = p.amount;
        offset = 0.0f;
    }
}

void LfoState::noteStart() {
    if (keySync != 0) {
        phase = startPhase;
        // Any phase is below the maximum, so a Random LFO draws a new value at the
        // first step of the note, as it does after a wrap.
        lastPhase = kPhaseMax;
    }
}

void LfoState::step() {
    // The selector is read once per step, which is this unit's whole run.
    switch (static_cast<LfoWaveform>(static_cast<uint32_t>(waveform) & kSelectorMask)) {
    case LfoWaveform::Saw:
        out = phaseFraction(phase) * scale + offset;
        break;
    case LfoWaveform::Triangle: {
        // Doubling the phase folds the second half cycle onto the first; inverting it
        // there turns the rise into a fall.
        uint32_t t = phase << 1;
        if ((phase & kTopBit) != 0) {
            t = ~t;
        }
        out = phaseFraction(t) * scale + offset;
        break;
    }
    case LfoWaveform::Square:
        out = ((phase & kTopBit) != 0 ? kHighestFraction : 0.0f) * scale + offset;
        break;
    case LfoWaveform::Sine:
        out = (fastSine(phaseFraction(phase) * kTwoPi) * kHalf + kHalf) * scale + offset;
        break;
    case LfoWaveform::Random:
        // A phase below the last one means the phase wrapped (or a note restarted it):
        // one new value per cycle.
        if (phase < lastPhase) {
            seed = randomStep(seed);
        }
        lastPhase = phase;
        out = phaseFraction(seed) * scale + offset;
        break;
    default:
        // Selectors 5 to 7 name no waveform. Publishing 0 leaves every modulation
        // target at its patch value whatever the polarity, so a stray selector (say a
        // modulated waveform parameter that drifts past 4) is heard as "no LFO" rather
        // than as some arbitrary shape. The phase keeps running so that moving back to
        // a real waveform stays in time.
        out = 0.0f;
        break;
    }

    const uint32_t next = phase + rateStep;
    // A carry ends a one-shot: the phase parks at its maximum, and every later step
    // carries again and keeps it there.
    phase = (next < phase && oneShot != 0) ? kPhaseMax : next;
}

} // namespace minnow

// Envelope state machine, stepped once per block.
#include "synth/units/envelope.h"

#include "synth/units/numerics.h"

#include <bit>

namespace minnow {

namespace {

constexpr float kParamToFraction = 0.0078125f; // 1/128: 0..128 parameter to 0..1
constexpr float kAttackSlope = -0.09375f;      // octaves of attack step per parameter unit
constexpr float kAttackOctaves = 7.0f;         // attack 0 adds 2^7 = 128, full level at once
constexpr float kSlopeCentre = 64.0f;
constexpr float kFullLevel = 128.0f;

// Levels are never negative, so their bit patterns read as unsigned integers order
// exactly as the values do; comparing patterns keeps the thresholds exact.
constexpr uint32_t kFullLevelBits = 0x43000000u; // 128.0f
constexpr uint32_t kSilenceBits = 0x39000000u;   // 2^-13
static_assert(std::bit_cast<uint32_t>(kFullLevel) == kFullLevelBits);
static_assert(std::bit_cast<uint32_t>(0x1p-13f) == kSilenceBits);

inline uint32_t bits(float level) {
    return std::bit_cast<uint32_t>(level);
}

} // namespace

void EnvelopeState::init() {
    state = EnvelopeStage::Off;
}

void EnvelopeState::set(const EnvelopeParams& p) {
    attackStep = pow2(p.attack * kAttackSlope + kAttackOctaves);
    decayMul = 1.0f - expCurve11(1.0f - p.decay * kParamToFraction);
    sustainLevel = p.sustain;
    sustainMul = pow2((p.sustainSlope - kSlopeCentre) * kSustainSlopeScale);
    releaseMul = 1.0f - expCurve11(1.0f - p.release * kParamToFraction);
    gain = p.gain * kParamToFraction;
}

void EnvelopeState::step(int32_t gate) {
    // A gate change moves the machine to Release or Attack, whose rule then runs in
    // this same step: a released key starts fading at once, a re-pressed key rises.
    if (gate != 0) {
        if (state == EnvelopeStage::Off || state == EnvelopeStage::Release) {
            state = EnvelopeStage::Attack;
        }
    } else if (state != EnvelopeStage::Off) {
        state = EnvelopeStage::Release;
    }

    switch (state) {
    case EnvelopeStage::Off:
        level = 0.0f;
        break;
    case EnvelopeStage::Attack:
        level += attackStep;
        if (bits(level) >= kFullLevelBits) {
            level = kFullLevel;
            state = EnvelopeStage::Decay;
        }
        break;
    case EnvelopeStage::Decay:
        level *= decayMul;
        if (level <= sustainLevel) {
            level = sustainLevel;
            state = EnvelopeStage::Sustain;
        }
        break;
    case EnvelopeStage::Sustain:
        level *= sustainMul;
        if (bits(level) <= kSilenceBits) {
            level = 0.0f;
            state = EnvelopeStage::Off;
        } else if (bits(level) >= kFullLevelBits) {
            level = kFullLevel;
        }
        break;
    case EnvelopeStage::Release:
        level *= releaseMul;
        if (bits(level) <= kSilenceBits) {
            level = 0.0f;
            state = EnvelopeStage::Off;
        }
        break;
    }
    out = level * gain;
}

} // namespace minnow

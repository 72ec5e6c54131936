// Envelope generator: linear attack, exponential decay to a sustain level, an
// exponential tilt while sustaining and an exponential release, stepped once per block.
#pragma once

#include <cstdint>
#include <type_traits>

namespace minnow {

// Parameters on the 0..128 patch scale.
struct EnvelopeParams {
    float attack;       // 0: full level in one step .. 127: 3839 steps
    float decay;        // per-step factor 0 (immediate) .. 0.99948 towards the sustain level
    float sustain;      // sustain level on the 0..128 level scale
    float sustainSlope; // 64 holds; above swells, below fades while sustaining
    float release;      // per-step factor 0 (immediate) .. 0.99948 towards silence
    float gain;         // output scale, gain / 128
};

enum class EnvelopeStage : int32_t { Off = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

// Working record. The engine zero-fills it before `init`.
struct EnvelopeState {
    float out;           // published output: level * gain, on the 0..128 scale
    EnvelopeStage state; // the voice sets Attack itself at note start, keeping the level
    float level;         // 0..128
    float attackStep;    // level added per step
    float decayMul;      // level factor per step while decaying
    float sustainLevel;  // 0..128
    float sustainMul;    // level factor per step while sustaining
    float releaseMul;    // level factor per step while releasing
    float gain;          // output scale

    // Off; the level and coefficients stay as the engine cleared them.
    void init();

    // Recomputes the six coefficients from 0..128 parameters, once per block. Leaves
    // out, state and level alone.
    void set(const EnvelopeParams& p);

    // One block's step with the voice's gate (nonzero while the key is held); then
    // publishes out.
    void step(int32_t gate);
};
static_assert(std::is_trivially_copyable_v<EnvelopeState>);
static_assert(std::is_standard_layout_v<EnvelopeState>);
static_assert(sizeof(EnvelopeParams) == 6 * sizeof(float));
static_assert(sizeof(EnvelopeState) == 9 * 4);

} // namespace minnow

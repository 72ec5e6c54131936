// Low-frequency oscillator: a 32-bit phase stepped once per block that publishes one
// value per step on the 0..128 parameter scale for the modulation matrix.
#pragma once

#include <cstdint>
#include <type_traits>

namespace minnow {

// Waveform selector: the low three bits of the rounded waveform parameter. Selectors
// 5 to 7 name no waveform and publish 0 (see LfoState::step).
enum class LfoWaveform : int32_t {
    Saw = 0,
    Triangle = 1,
    Square = 2,
    Sine = 3,
    Random = 4,
};

// Polarity selector: the low byte of the rounded polarity parameter; any value other
// than Negative and Bipolar is Positive.
enum class LfoPolarity : int32_t {
    Positive = 0, // 0 .. amount
    Negative = 1, // 0 .. -amount
    Bipolar = 2,  // -amount/2 .. +amount/2
};

// Parameters on the 0..128 patch scale.
struct LfoParams {
    float waveform;   // selector, rounded; see LfoWaveform
    float keySync;    // rounded; nonzero restarts the phase at note start
    float oneShot;    // rounded; nonzero stops the phase at the end of the first cycle
    float rate;       // 0..128: 2^-12 .. 1/4 cycle per step, independent of sample rate
    float startPhase; // 0..128: phase loaded at a key-synced note start, 128 = 0
    float polarity;   // selector, rounded; see LfoPolarity
    float amount;     // output size on the parameter scale, 0..128
};

// Working record. The engine zero-fills it before `init`.
struct LfoState {
    float out;           // published value, parameter scale
    int32_t waveform;    // rounded selector; `step` uses waveform & 7
    int32_t keySync;     // rounded flag
    int32_t oneShot;     // rounded flag
    uint32_t rateStep;   // 32-bit phase added per step
    uint32_t phase;      // 32-bit phase, 2^32 per cycle
    uint32_t startPhase; // 32-bit phase loaded by a key-synced note start
    float scale;         // output multiplier
    float offset;        // output offset
    uint32_t seed;       // Random waveform generator state
    uint32_t lastPhase;  // phase at the previous Random step; a drop means a wrap

    // Phase 0, lastPhase 0 and a fresh seed from drawSeed(). Once, at engine start.
    void init();

    // Recomputes the selectors, rateStep, startPhase, scale and offset from 0..128
    // parameters, once per block before `step`. phase, seed, lastPhase and out stay.
    void set(const LfoParams& p);

    // Restarts the phase at startPhase when keySync is set; otherwise does nothing.
    void noteStart();

    // Publishes `out` from the current phase, then advances the phase by rateStep.
    void step();
};

static_assert(std::is_trivially_copyable_v<LfoState> && std::is_standard_layout_v<LfoState>);
static_assert(std::is_trivially_copyable_v<LfoParams> && sizeof(LfoParams) == 7 * sizeof(float));

} // namespace minnow

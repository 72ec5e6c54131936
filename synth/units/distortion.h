// Multi-mode distortion: arctangent saturation, hard clip, 16-bit crusher with an XOR
// pattern, sample-and-hold rate reducer, and five modes served by a pair of filters.
// A voice runs it in mono; a channel strip runs it on interleaved stereo.
#pragma once

#include "synth/units/filter.h"

#include <cstdint>
#include <type_traits>

namespace minnow {

// Mode selector: the rounded mode parameter. Values outside 0..9 act as Off.
enum class DistortionMode : int32_t {
    Off = 0,
    Arctan = 1,
    Clip = 2,
    Crush = 3,
    Decimate = 4,
    FilterLowPass = 5,
    FilterBandPass = 6,
    FilterHighPass = 7,
    FilterNotch = 8,
    FilterPeak = 9,
};

inline constexpr int32_t kDistortionModeCount = 10;

// Parameters on the 0..128 patch scale. What amount and bias mean depends on the mode:
// Arctan and Clip: output level and input offset (64 = none); Crush: quantisation
// step and XOR pattern; Decimate: hold rate (bias unused); filter modes: cutoff and
// resonance (drive unused).
struct DistortionParams {
    float mode;   // selector, rounded; see DistortionMode
    float drive;  // input gain 2^((drive - 32) / 16): 0.25 at 0, 1 at 32, ~61.3 at 127
    float amount; // 0..128, by mode
    float bias;   // 0..128, by mode
};

// Working record. The engine zero-fills it before `init`.
struct DistortionState {
    int32_t mode;        // rounded selector
    float gain;          // input gain from drive
    float level;         // output level (Arctan, Clip)
    float offset;        // input offset (Arctan, Clip)
    float crushScale;    // input scale before quantising (Crush)
    int32_t crushStep;   // quantisation step in 16-bit units (Crush)
    int32_t xorMask;     // bits flipped after quantising (Crush)
    uint32_t holdCount;  // 32-bit sample-and-hold phase (Decimate)
    uint32_t holdStep;   // hold phase added per frame (Decimate)
    float heldLeft;      // held sample, mono or left (Decimate)
    float heldRight;     // held right sample (Decimate, stereo)
    FilterState filterA; // mono or left side
    FilterState filterB; // right side

    // Clears the hold state and initialises both filters (stride 1). Once, at start.
    void init();

    // Decodes 0..128 parameters for the mode, once per block. Fields the mode does not
    // use keep their values; the hold state and the filters' states are never cleared.
    void set(const DistortionParams& p);

    // Processes `count` floats (at least 1); input and output may be the same buffer.
    void renderMono(const float* input, float* output, int32_t count);

    // Processes `frames` interleaved left/right pairs (at least 1), in place or not.
    // In a filter mode it sets both filters' stride to 2, and they stay so.
    void renderStereo(const float* input, float* output, int32_t frames);
};

static_assert(std::is_trivially_copyable_v<DistortionState> &&
              std::is_standard_layout_v<DistortionState>);
static_assert(std::is_trivially_copyable_v<DistortionParams> &&
              sizeof(DistortionParams) == 4 * sizeof(float));

} // namespace minnow

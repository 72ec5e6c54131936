// State-variable filter run twice per sample, with six outputs taken from its low,
// band and high signals. A voice owns two; a distortion owns a pair, one per side.
#pragma once

#include <cstdint>
#include <type_traits>

namespace minnow {

// Output selector: the low three bits of the rounded mode parameter. Selectors 6 and 7
// bypass as 0 does.
enum class FilterMode : int32_t {
    Bypass = 0,
    LowPass = 1,
    BandPass = 2,
    HighPass = 3,
    Notch = 4,
    Peak = 5,
};

// Parameters on the 0..128 patch scale.
struct FilterParams {
    float mode;      // selector, rounded to an integer; see FilterMode
    float cutoff;    // 0..128: per-pass frequency coefficient 2^-10 .. 1 (at 44,100 Hz)
    float resonance; // 0..128: damping 1 .. 0; at 128 the filter has no damping at all
};

// Working record. The engine zero-fills it before `init`.
struct FilterState {
    int32_t mode;   // rounded selector; `render` uses mode & 7
    float freqCoef; // frequency coefficient of one pass
    float damping;  // 1 - resonance / 128
    float low;      // low-pass state
    float band;     // band-pass state
    int32_t stride; // floats between consecutive samples: 1 mono, 2 one side of stereo

    // Clears low and band and sets stride 1; mode and coefficients wait for `set`.
    void init();

    // Recomputes mode, freqCoef and damping from 0..128 parameters, once per block.
    // low, band and stride are kept, so the sound continues across blocks.
    void set(const FilterParams& p);

    // Filters `count` samples (at least 1), reading and writing every `stride`-th
    // float. input and output may be the same buffer.
    void render(const float* input, float* output, int32_t count);
};

static_assert(std::is_trivially_copyable_v<FilterState> && std::is_standard_layout_v<FilterState>);
static_assert(std::is_trivially_copyable_v<FilterParams> &&
              sizeof(FilterParams) == 3 * sizeof(float));

} // namespace minnow

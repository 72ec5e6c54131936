// State-variable filter: coefficients once per block, a branch-free loop per mode.
#include "synth/units/filter.h"

#include "synth/units/numerics.h"

#include <cstddef>
#include <cstring>

namespace minnow {

namespace {

constexpr float kParamToFraction = 0.0078125f; // 1/128: patch scale to 0..1
constexpr uint32_t kModeMask = 7u;

using FilterRun = void (*)(FilterState&, const float*, float*, int32_t);

// One output routine per mode, so the loop carries no selection at all.
template <FilterMode Mode> float pickOutput(float low, float band, float high) {
    if constexpr (Mode == FilterMode::LowPass) {
        return low;
    } else if constexpr (Mode == FilterMode::BandPass) {
        return band;
    } else if constexpr (Mode == FilterMode::HighPass) {
        return high;
    } else if constexpr (Mode == FilterMode::Notch) {
        return high + low;
    } else {
        // The input with the band signal added back: a boost around the cutoff.
        return high + band + low;
    }
}

template <FilterMode Mode>
void runFilter(FilterState& s, const float* input, float* output, int32_t count) {
    const float f = s.freqCoef;
    const float q = s.damping;
    const ptrdiff_t stride = s.stride;
    float low = s.low;
    float band = s.band;
    for (int32_t i = 0; i < count; ++i) {
        const float x = *input;
        // Two passes on the same input sample run the filter at twice the sample
        // rate, which widens the range of cutoffs it can reach.
        low = low + f * band;
        float high = x - q * band - low;
        band = band + f * high;
        low = low + f * band;
        high = x - q * band - low;
        band = band + f * high;
        *output = pickOutput<Mode>(low, band, high);
        input += stride;
        output += stride;
    }
    s.low = low;
    s.band = band;
}

// Bypass leaves low and band alone, so switching the filter back in does not click.
void runBypass(FilterState& s, const float* input, float* output, int32_t count) {
    if (input == output) {
        return;
    }
    if (s.stride == 1) {
        std::memmove(output, input, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    // Bypass is only ever used on mono buffers; a strided copy keeps the other side
    // of an interleaved buffer intact should it happen anyway.
    const ptrdiff_t stride = s.stride;
    for (int32_t i = 0; i < count; ++i) {
        output[i * stride] = input[i * stride];
    }
}

constexpr FilterRun kRuns[kModeMask + 1] = {
    runBypass,
    runFilter<FilterMode::LowPass>,
    runFilter<FilterMode::BandPass>,
    runFilter<FilterMode::HighPass>,
    runFilter<FilterMode::Notch>,
    runFilter<FilterMode::Peak>,
    runBypass,
    runBypass,
};

} // namespace

void FilterState::init() {
    low = 0.0f;
    band = 0.0f;
    stride = 1;
}

void FilterState::set(const FilterParams& p) {
    mode = toInt(p.mode);
    freqCoef = expCurve10(p.cutoff * kParamToFraction) * rates.rateScale;
    damping = 1.0f - p.resonance * kParamToFraction;
}

void FilterState::render(const float* input, float* output, int32_t count) {
    kRuns[static_cast<uint32_t>(mode) & kModeMask](*this, input, output, count);
}

} // namespace minnow

// State-variable filter: coefficients once per block, a branch-free loop per mode.
#include "synth/units/filter.h"

#include "synth/units/filter_kernel.h"
#include "synth/units/numerics.h"

#include <cstddef>
#include <cstring>

namespace minnow {

namespace {

constexpr float kParamToFraction = 0.0078125f; // 1/128: patch scale to 0..1
constexpr uint32_t kModeMask = 7u;

using FilterRun = void (*)(FilterState&, const float*, float*, int32_t);

// One loop per mode, so the loop carries no selection at all.
template <FilterMode Mode>
void runFilter(FilterState& s, const float* input, float* output, int32_t count) {
    const float f = s.freqCoef;
    const float q = s.damping;
    const ptrdiff_t stride = s.stride;
    float low = s.low;
    float band = s.band;
    for (int32_t i = 0; i < count; ++i) {
        const float high = MINNOW_ISA::filterTwoPasses(*input, f, q, low, band);
        *output = MINNOW_ISA::filterOutput<Mode>(low, band, high);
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

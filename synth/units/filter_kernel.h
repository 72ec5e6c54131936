// The state-variable filter's sample step at any width (see simd.h): filter.cpp runs
// it on one voice's samples, the distortion on both sides of a stereo frame at once,
// and the voice lanes on several voices side by side.
#pragma once

#include "synth/units/filter.h"
#include "synth/units/simd.h"

namespace minnow {
namespace MINNOW_ISA {

// Two passes on the same input sample run the filter at twice the sample rate, which
// widens the range of cutoffs it can reach. f is the frequency coefficient of one
// pass, q the damping; low and band carry over to the next sample. Returns high.
template <class F> MINNOW_INLINE F filterTwoPasses(F x, F f, F q, F& low, F& band) {
    low = low + f * band;
    F high = x - q * band - low;
    band = band + f * high;
    low = low + f * band;
    high = x - q * band - low;
    band = band + f * high;
    return high;
}

// The output of one mode (LowPass to Peak).
template <FilterMode Mode, class F> MINNOW_INLINE F filterOutput(F low, F band, F high) {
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

// Lanes whose filters differ in mode: each lane's mode as masks, decoded once.
template <class F> struct FilterModeLanes {
    MaskLike<F> lowPass, bandPass, highPass, notch; // else Peak
    MaskLike<F> active;                             // LowPass to Peak; else bypass

    // From the selectors, already reduced to their low three bits.
    MINNOW_INLINE explicit FilterModeLanes(IntsLike<F> mode)
        : lowPass(mode == 1), bandPass(mode == 2), highPass(mode == 3), notch(mode == 4),
          active((mode >= 1) & (mode <= 5)) {}

    // Each lane's output, or its input x where it bypasses.
    MINNOW_INLINE F output(F low, F band, F high, F x) const {
        F out = filterOutput<FilterMode::Peak>(low, band, high);
        out = sel(notch, filterOutput<FilterMode::Notch>(low, band, high), out);
        out = sel(highPass, high, out);
        out = sel(bandPass, band, out);
        out = sel(lowPass, low, out);
        return sel(active, out, x);
    }
};

} // namespace MINNOW_ISA
} // namespace minnow

// The oscillator's waveforms at any width (see simd.h): oscillator.cpp renders one
// voice's oscillator with them, the voice lanes several voices' side by side. Each
// waveform is built once per run from its lanes' decoded fields and then gives one
// sample per call; the caller advances the phase.
#pragma once

#include "synth/units/numerics_kernel.h"
#include "synth/units/simd.h"

namespace minnow {
namespace MINNOW_ISA {

namespace oscillator_constants {
inline constexpr uint32_t kQuarterCycle = 0x40000000u;
inline constexpr uint32_t kHalfCycle = 0x80000000u;
inline constexpr float kSmallestFraction = 0x1p-23f; // one step of phaseFraction
inline constexpr float kSineFoldScale = 0x1p-23f;    // 31-bit folded phase >> 8 to [0, 1)
} // namespace oscillator_constants

// Where a sample period [previous, phase] lies against the corner and the wrap:
// - rising: no wrap and the phase before the corner;
// - cornerInside: the corner passed, no wrap;
// - wrapInside: the wrap passed, both ends before the corner;
// - wrapThenCorner: the wrap, then the corner;
// - cornerThenWrap: the corner, then the wrap, then before the corner again.
// Everything else is the falling part (no wrap and both ends after the corner, or
// the combination of a wrap with the phase after the corner where the previous one
// was too, which cannot occur). `special` holds the four corner and wrap cases,
// which come once or twice a cycle, and the impossible combinations, for which none
// of them is set.
template <class U> struct CornerCases {
    MaskLike<U> rising, special, cornerInside, wrapInside, wrapThenCorner, cornerThenWrap;

    MINNOW_INLINE CornerCases(U previous, U phase, U increment, U corner) {
        const MaskLike<U> previousBefore = previous < corner;
        const MaskLike<U> wrapped = phase < increment;
        const MaskLike<U> before = phase < corner;
        rising = andNot(before, wrapped);
        cornerInside = andNot(andNot(previousBefore, wrapped), before);
        wrapInside = andNot(wrapped & before, previousBefore);
        wrapThenCorner = andNot(andNot(wrapped, previousBefore), before);
        cornerThenWrap = previousBefore & wrapped & before;
        special = (previousBefore ^ before) | wrapped;
    }
};

// Triangle/saw: rises over the first part of the cycle up to the corner, falls over
// the rest. Each sample is the mean of the continuous waveform over the sample period
// [phi - f, phi], so the corners are band-limited; x = phi - corner, a and b are the
// slopes of the falling and rising parts.
template <class F> struct TriSawWave {
    using U = UintsLike<F>;
    U increment, corner;
    F f, r, g, a, b, invF, oneMinusF;

    TriSawWave(U increment_, U corner_, F gain)
        : increment(increment_), corner(corner_), f(phaseFraction(increment_)), r(phaseFraction(corner_)),
          g(gain) {
        using namespace oscillator_constants;
        a = -g / (1.0f - r);
        // A corner below the phase resolution truncates to r = 0 while the integer
        // comparisons can still see it; dividing by the smallest fraction instead of 0
        // keeps the rising slope finite, and every term it enters is then at most g.
        b = g / sel(r < kSmallestFraction, splat<F>(kSmallestFraction), r);
        invF = 1.0f / f;
        oneMinusF = 1.0f - f;
    }

    // The sample for the period ending at `phase`; the corner and wrap cases are
    // computed only when one of the lanes in `lanes` has one.
    MINNOW_INLINE F sample(U previous, U phase, MaskLike<F> lanes) const {
        const F x = phaseFraction(phase) - r;
        const CornerCases<U> c(previous, phase, increment, corner);
        F v = g + sel(c.rising, b, a) * (x + x - f);
        if (anyLane(c.special & lanes)) {
            const F beforeCorner = x - f;
            const F beforeWrap = 1.0f + x - f;
            v = sel(c.cornerInside, g + (a * x * x - b * beforeCorner * beforeCorner) * invF, v);
            v = sel(c.wrapInside, g - (a * beforeWrap * beforeWrap - b * x * x + g) * invF, v);
            v = sel(c.wrapThenCorner, g - (a * oneMinusF * (x + x + oneMinusF) + g) * invF, v);
            v = sel(c.cornerThenWrap, g - (b * oneMinusF * (x + x + oneMinusF) + g) * invF, v);
        }
        return v;
    }

    // Where the increment vanishes at 23-bit resolution (f = 0) the period's mean is
    // the waveform's own value at the phase.
    MINNOW_INLINE F pointSample(U phase) const {
        const F x = phaseFraction(phase) - r;
        return g + sel(x < 0.0f, b, a) * (x + x);
    }
};

// Pulse: +g before the corner, -g after it, each sample the mean over the period.
template <class F> struct PulseWave {
    using U = UintsLike<F>;
    U increment, corner;
    F f, r, g, h, wholeHigh, wholeLow;

    PulseWave(U increment_, U corner_, F gain)
        : increment(increment_), corner(corner_), f(phaseFraction(increment_)), r(phaseFraction(corner_)),
          g(gain), h(gain / f), wholeHigh((r + r) * h - g), wholeLow((r + r - 2.0f) * h + g) {}

    MINNOW_INLINE F sample(U previous, U phase, MaskLike<F> lanes) const {
        const CornerCases<U> c(previous, phase, increment, corner);
        F v = sel(c.rising, g, -g);
        if (anyLane(c.special & lanes)) {
            const F phi = phaseFraction(phase);
            v = sel(c.cornerInside, g + 2.0f * (r - phi) * h, v);
            v = sel(c.wrapInside, (phi + phi) * h - g, v);
            v = sel(c.wrapThenCorner, wholeHigh, v);
            v = sel(c.cornerThenWrap, wholeLow, v);
        }
        return v;
    }

    MINNOW_INLINE F pointSample(U phase) const { return sel(phaseFraction(phase) < r, g, -g); }
};

// Sine: the phase, shifted by a quarter cycle and folded into a triangle, is already
// the argument in [-pi/2, pi/2): no range reduction per sample.
template <class F> struct SineWave {
    F g;

    MINNOW_INLINE F sample(UintsLike<F> phase) const {
        using namespace oscillator_constants;
        UintsLike<F> folded = phase + kQuarterCycle;
        folded = sel(folded >= kHalfCycle, ~folded, folded);
        const F m = toFloat((IntsLike<F>)(folded >> 8)) * kSineFoldScale;
        return g * sinePoly(kPi * (1.0f + m) - kThreeHalfPi);
    }
};

// White noise through a state-variable filter whose damping d falls as the color
// rises, from a flat pass to a narrow band. The phase is not used.
template <class F> struct NoiseWave {
    F k, d, g;
    UintsLike<F> seed;
    F low, band;

    MINNOW_INLINE F sample() {
        seed = randomStep(seed);
        // 2 + (seed >> 9) * 2^-22 shifted down to [-1, 1); exact in single precision.
        const F n = phaseFraction2(seed) - 3.0f;
        low = low + k * band;
        const F high = n - d * band - low;
        band = band + k * high;
        return g * ((high + low) * d + band);
    }
};

// Sine whose phase the buffer offsets by two cycles per unit of amplitude. The added 1
// is a whole cycle, so a silent buffer gives the plain sine.
template <class F> struct FmSineWave {
    F g;

    MINNOW_INLINE F sample(F buffer, UintsLike<F> phase) const {
        return g * sine((buffer + buffer + 1.0f + phaseFraction(phase)) * kTwoPi);
    }
};

// An oscillator's sample v into what the buffer holds: multiplied in where it
// ring-modulates, added elsewhere.
template <class F> MINNOW_INLINE F ringOrAdd(MaskLike<F> ring, F in, F v) { return sel(ring, in * v, in + v); }

} // namespace MINNOW_ISA
} // namespace minnow

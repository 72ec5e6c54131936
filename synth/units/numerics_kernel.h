// The numeric building blocks that run per sample, at any width (see simd.h): phase
// fractions, the random generator, truncation, the polynomial sine and the rational
// arctangent. numerics.h offers them to scalar code under their usual names.
#pragma once

#include "synth/units/simd.h"

namespace minnow {

// Angles in single precision (their float values differ from the decimal ones).
inline constexpr float kHalfPi = 1.5707963705062866f;
inline constexpr float kPi = 3.1415927410125732f;
inline constexpr float kThreeHalfPi = 4.71238899230957f;
inline constexpr float kTwoPi = 6.2831854820251465f;

namespace MINNOW_ISA {

// The top 23 bits of a phase as a fraction in [0, 1), built from the float whose
// mantissa they are, so every waveform sees a phase at 23-bit resolution.
template <class U> MINNOW_INLINE FloatsLike<U> phaseFraction(U u) {
    return floatFromBits((u >> 9) | 0x3F800000u) - 1.0f;
}

// 2 + (u >> 9) * 2^-22: the same construction with the exponent of 2.0, which the
// noise source uses for its signed values.
template <class U> MINNOW_INLINE FloatsLike<U> phaseFraction2(U u) { return floatFromBits((u >> 9) | 0x40000000u); }

// One step of the 32-bit linear congruential generator.
template <class U> MINNOW_INLINE constexpr U randomStep(U seed) { return seed * 196314165u + 907633515u; }

// x rounded towards zero to an integer, keeping the sign (of a zero result too);
// NaN, infinities and everything from 2^23 on come back unchanged.
template <class F> MINNOW_INLINE F truncate(F x) {
    const UintsLike<F> bits = bitsOf(x);
    const auto whole = bitsOf(toFloat(truncToInt(x))) | (bits & 0x80000000u);
    return sel((bits & 0x7FFFFFFFu) >= 0x4B000000u, x, floatFromBits(whole));
}

// The polynomial sine of y in [-pi/2, pi/2], in double precision.
template <class F> MINNOW_INLINE F sinePoly(F y) {
    const auto yd = widen(y);
    const auto y2 = yd * yd;
    return narrow(yd * (1.0 + y2 * (-0.16666 + y2 * (0.0083143 + y2 * (-0.00018542)))));
}

// Polynomial sine of an angle in radians: the remainder modulo 2 pi (with the sign of
// x, then moved into [0, 2 pi)) folded into [-pi/2, pi/2]. Largest error against the
// true sine about 6.5e-6; |result| never exceeds 0.9999935 (its value at pi/2).
template <class F> MINNOW_INLINE F sine(F x) {
    F r = x - kTwoPi * truncate(x / kTwoPi);
    r = sel(r < 0.0f, r + kTwoPi, r);
    const F mirrored = narrow(3.141592653589793 - widen(r));
    return sinePoly(sel(r <= kHalfPi, r, sel(r <= kThreeHalfPi, mirrored, r - kTwoPi)));
}

// Rational arctangent, in double precision, result in (-pi/2, pi/2); largest error
// about 1.5e-5; arctan(-0) is -0. Each lane picks its branch's numerator and
// denominator before the one division, so the quotient is the one its branch gives
// and no lane pays for the division of the branch it does not take.
template <class F> MINNOW_INLINE F arctan(F v) {
    const UintsLike<F> bits = bitsOf(v);
    const auto a = widen(floatFromBits(bits & 0x7FFFFFFFu));
    const auto sign = widen(sel((bits & 0x80000000u) != 0u, splat<F>(-1.0f), splat<F>(1.0f)));
    // Below 127 the float's biased exponent means |v| < 1: the first branch.
    const auto small = widenMask(((bits >> 23) & 0xFFu) < 127u);
    const auto a2 = a * a;
    const auto num = sel(small, a * (1.0 + 0.43157974 * a2), a * (a2 + 0.431597974));
    const auto den = sel(small, 1.0 + 0.76443945 * a2 + 0.05831938 * a2 * a2, a2 * a2 + 0.76443945 * a2 + 0.05831938);
    const auto quotient = num / den;
    // Otherwise atan(a) = pi/2 - atan(1/a), the first branch's formula rewritten for 1/a.
    return narrow(sign * sel(small, quotient, 1.5707963267948966 - quotient));
}

} // namespace MINNOW_ISA
} // namespace minnow

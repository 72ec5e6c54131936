// The elementary functions the synthesizer needs (2^x, log2, sine, cosine,
// arctangent), computed by our own code and correctly rounded, so that the engine's
// output bits are the same on every platform and with every C library, whose
// versions of these functions round differently from one another.
//
// Each function evaluates its result in double precision as an unevaluated sum of two
// doubles, accurate to about 2^-54 of the result or better, and rounds that sum once to
// the nearest float (ties to even). Every float argument of every function (for sine
// and cosine those below 2^25) has been checked against 200-bit arithmetic
// (tests/units/elementary_audit.cpp): none is rounded wrongly. The functions assume
// the engine's arithmetic mode: round to nearest, no flush-to-zero.
#pragma once

#include <cstdint>

namespace minnow {

// 2^x, correctly rounded for every float x.
float exp2Rounded(float x);

// log2 x, correctly rounded for every float x: -infinity at 0, NaN below 0.
float log2Rounded(float x);

// sin x and cos x of an angle in radians, correctly rounded for |x| < 2^25 (the
// engine's angles are below 1,000). Larger arguments are outside the contract: the
// result is then a finite value of magnitude at most 1, not more.
float sinRounded(float x);
float cosRounded(float x);

// atan x, correctly rounded for every float x; atan(+-0) = +-0.
float atanRounded(float x);

// The integer nearest to 2^x * 2^scale (ties to even) for a double x with |x| < 2^20,
// the scaling exact; 2^31 or more gives 2^31, the top bit alone, as every other
// conversion to a 32-bit pattern does, and so does NaN.
uint32_t nearestIntegerExp2(double x, int32_t scale);

// The internals, exposed for the tests that check them against high-precision values.
namespace elementary_detail {

// hi + lo as an unevaluated sum, |lo| well below one unit in the last place of hi.
struct Pair {
    double hi;
    double lo;
};

// 2^x = (hi + lo) * 2^exponent for |x| < 2^20.
struct Exp2Parts {
    Pair value;
    int32_t exponent;
};
Exp2Parts exp2Parts(double x);

// log2 x for a positive, finite, nonzero float x.
Pair log2Pair(float x);

// atan |x| for a float x that is not NaN.
Pair atanPair(float x);

// sin x (cosine = false) or cos x (cosine = true) for |x| < 2^25.
Pair sinCosPair(float x, bool cosine);

// The float nearest to hi + lo, ties to even, as if the sum were exact.
float roundToFloat(double hi, double lo);

} // namespace elementary_detail

} // namespace minnow

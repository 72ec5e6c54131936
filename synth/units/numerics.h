// Numeric building blocks shared by every synthesizer unit: the float-to-integer
// conversion, exponential curves, the polynomial sine, the rational arctangent, the
// random generator, phase fractions and the sample-rate dependent constants.
#pragma once

#include <bit>
#include <cstdint>

#include "synth/units/numerics_kernel.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <cstring>
#include <emmintrin.h>
#define MINNOW_HAVE_SSE 1
#endif

namespace minnow {

// The per-sample building blocks, for scalar code (numerics_kernel.h).
using MINNOW_ISA::phaseFraction;
using MINNOW_ISA::phaseFraction2;
using MINNOW_ISA::randomStep;
using MINNOW_ISA::sinePoly;
using MINNOW_ISA::truncate;

// Converts to the nearest integer, ties to even (under the default rounding mode,
// which the engine keeps while it runs). NaN and anything outside the signed 32-bit
// range become -2^31: units rely on that, e.g. a fraction of 1.0 scaled by 2^31
// becomes 0x80000000 and then 0 once doubled, and a saturated increment is 2^31.
inline int32_t toInt(float x) { return MINNOW_ISA::roundToInt(x); }

#if defined(MINNOW_HAVE_SSE)
// An interleaved stereo frame's two floats in the low half of a register, and back:
// the effects that run both sides in SSE lanes move their samples this way.
inline __m128 loadStereoFrame(const float* p) {
    long long bits;
    std::memcpy(&bits, p, sizeof bits);
    return _mm_castsi128_ps(_mm_cvtsi64_si128(bits));
}

inline void storeStereoFrame(float* p, __m128 v) {
    const long long bits = _mm_cvtsi128_si64(_mm_castps_si128(v));
    std::memcpy(p, &bits, sizeof bits);
}
#endif

// |x|, by clearing the sign bit (NaN stays NaN).
inline float magnitude(float x) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu);
}

// IEEE square root, correctly rounded by the processor's own instruction.
inline float squareRoot(float x) { return MINNOW_ISA::squareRootOf(x); }

// The same conversion read as an unsigned 32-bit pattern (phases, increments).
inline uint32_t toUint(float x) { return static_cast<uint32_t>(toInt(x)); }

// A fraction x in [0, 1] as a 32-bit cycle fraction: round(x * 2^31) doubled,
// modulo 2^32. x = 1 gives 0.
inline uint32_t cycleFraction(float x) { return toUint(x * 2147483648.0f) << 1; }

// 2^x, correctly rounded (our own exponential, the same bits everywhere).
float pow2(float x);

// 2^(10 (x - 1)): 2^-10 at x = 0, 1 at x = 1. Units pass a 0..128 parameter / 128.
float expCurve10(float x);

// 2^(11 (x - 1)): 2^-11 at x = 0, 1 at x = 1.
float expCurve11(float x);

// x^y for x > 0, as 2^(y log2 x) with both functions correctly rounded.
float powXY(float x, float y);

// Polynomial sine of an angle in radians. Largest error against the true sine is
// about 6.5e-6; |result| never exceeds 0.9999935 (its value at pi/2).
float fastSine(float x);

// Rational arctangent, result in (-pi/2, pi/2). Largest error about 1.5e-5.
// fastAtan(-0) is -0.
float fastAtan(float v);

// The 0..128 parameter scale to a fraction.
inline constexpr float kOneOver128 = 0.0078125f;

// Shared constants whose single-precision value differs from the decimal one (the
// angles are in numerics_kernel.h).
inline constexpr float kOneTwelfth = 0.0833333358168602f;
inline constexpr float kOneOver127 = 0.007874015718698502f;
inline constexpr float kSustainSlopeScale = 0.0019374999683350325f;
inline constexpr float kPitchBaseHz = 261.6255798339844f;

// Sample-rate dependent engine constants. They start out with their 44,100 Hz
// values; computeRateConstants overwrites them when the engine initialises.
struct RateConstants {
    float pitchBase = 12740060.0f;          // 32-bit phase increment of note 60
    float rateScale = 1.0f;                 // 44,100 / fs
    float sinW = 0.021369751542806625f;     // sin(2 pi 150 / fs), bass boost
    float cosW = 0.9997716546058655f;       // cos(2 pi 150 / fs), bass boost
    int32_t blockLength = 128;              // frames per control block
    uint32_t generation = 0;                // counts recomputations: caches key on it
};

inline RateConstants rates;

// Recomputes the rate constants for a sample rate in Hz.
void computeRateConstants(int32_t sampleRate);

} // namespace minnow

// Numeric building blocks; see numerics.h for each contract.
#include "synth/units/numerics.h"

#include "synth/units/elementary.h"

namespace minnow {

float pow2(float x) { return exp2Rounded(x); }

float expCurve10(float x) { return pow2(10.0f * (x - 1.0f)); }

float expCurve11(float x) { return pow2(11.0f * (x - 1.0f)); }

float powXY(float x, float y) { return pow2(y * log2Rounded(x)); }

float fastSine(float x) {
    // Remainder with the sign of x, then moved into [0, 2 pi).
    float r = x - kTwoPi * truncate(x / kTwoPi);
    if (r < 0.0f) {
        r += kTwoPi;
    }
    float y;
    if (r <= kHalfPi) {
        y = r;
    } else if (r <= kThreeHalfPi) {
        y = static_cast<float>(3.141592653589793 - static_cast<double>(r));
    } else {
        y = r - kTwoPi;
    }
    return sinePoly(y);
}

float fastAtan(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const double sign = (bits & 0x80000000u) ? -1.0 : 1.0;
    const double a = std::bit_cast<float>(bits & 0x7FFFFFFFu);
    const double a2 = a * a;
    double q;
    // The branch is decided on the float's biased exponent: below 127 means |v| < 1.
    if (((bits >> 23) & 0xFFu) < 127u) {
        q = a * (1.0 + 0.43157974 * a2) / (1.0 + 0.76443945 * a2 + 0.05831938 * a2 * a2);
    } else {
        // atan(a) = pi/2 - atan(1/a), the first branch's formula rewritten for 1/a.
        q = 1.5707963267948966 - a * (a2 + 0.431597974) / (a2 * a2 + 0.76443945 * a2 + 0.05831938);
    }
    return static_cast<float>(sign * q);
}

void computeRateConstants(int32_t sampleRate) {
    const float fs = static_cast<float>(sampleRate);
    const float inv = 1.0f / fs;
    rates.pitchBase = kPitchBaseHz * 2147483648.0f * inv;
    rates.rateScale = 44100.0f * inv;
    const float theta = inv * kTwoPi * 150.0f;
    rates.sinW = sinRounded(theta);
    rates.cosW = cosRounded(theta);
    rates.blockLength = toInt(fs * 128.0f / 44100.0f + 0.5f);
    ++rates.generation;
}

} // namespace minnow

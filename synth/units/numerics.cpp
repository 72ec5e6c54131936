// Numeric building blocks; see numerics.h for each contract.
#include "synth/units/numerics.h"

#include "synth/units/elementary.h"

namespace minnow {

float pow2(float x) { return exp2Rounded(x); }

float expCurve10(float x) { return pow2(10.0f * (x - 1.0f)); }

float expCurve11(float x) { return pow2(11.0f * (x - 1.0f)); }

float powXY(float x, float y) { return pow2(y * log2Rounded(x)); }

// Out of line for scalar callers: the per-sample code itself is numerics_kernel.h's.
float fastSine(float x) { return MINNOW_ISA::sine(x); }

float fastAtan(float v) { return MINNOW_ISA::arctan(v); }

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

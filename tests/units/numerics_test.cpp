// Numeric primitives against their stated values and error bounds.
#include "synth/units/numerics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "synth/units/seed.h"

namespace minnow {
namespace {

// Ties go to the even neighbour (2.5 gives 2, -1.5 gives -2), and anything outside int32 maps to
// INT32_MIN, the value with only the top bit set: +2^31, ±1e20, NaN and infinity alike. 2147483520
// is 2^31 - 128, the largest float below 2^31, so it still converts exactly.
TEST(ToInt, RoundsToNearestEvenAndSaturatesToTopBit) {
    struct Case {
        float in;
        int32_t out;
    } cases[] = {
        {0.5f, 0},          {1.5f, 2},         {2.5f, 2},          {-0.5f, 0},
        {-1.5f, -2},        {128.5f, 128},     {0.49999997f, 0},   {2147483520.0f, 2147483520},
        {2147483648.0f, INT32_MIN},            {-2147483648.0f, INT32_MIN},
        {1e20f, INT32_MIN}, {-1e20f, INT32_MIN}, {NAN, INT32_MIN}, {INFINITY, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toInt(c.in), c.out) << c.in;
    }
}

// Truncation towards zero without the C library: the sign of a zero result is kept
// (fastSine's remainder of -0 depends on it: -0 - 2 pi * trunc(-0) is +0, with an
// unsigned zero it would be -0), and what is integral already comes back unchanged.
TEST(Truncate, TowardsZeroKeepingTheSign) {
    // From 8388608 = 2^23 on every float is already integral and comes back as is; the smallest
    // subnormal 0x1p-149 truncates to a zero of its own sign.
    struct Case {
        float in, out;
    } cases[] = {
        {0.0f, 0.0f},           {-0.0f, -0.0f},         {0.75f, 0.0f},          {-0.75f, -0.0f},
        {1.5f, 1.0f},           {-2.999f, -2.0f},       {8388607.5f, 8388607.0f}, {-8388607.5f, -8388607.0f},
        {8388608.0f, 8388608.0f}, {1e30f, 1e30f},       {-1e30f, -1e30f},       {INFINITY, INFINITY},
        {0x1p-149f, 0.0f},      {-0x1p-149f, -0.0f},
    };
    // Bit patterns are compared because EXPECT_EQ on floats treats -0 and +0 as equal.
    for (const Case& c : cases) {
        EXPECT_EQ(std::bit_cast<uint32_t>(truncate(c.in)), std::bit_cast<uint32_t>(c.out)) << c.in;
    }
    // Any NaN result passes, so only isnan is checked rather than a bit pattern.
    EXPECT_TRUE(std::isnan(truncate(NAN)));
    // The signed-zero rule from the comment above, seen through fastSine: -0 in must give bitwise
    // +0 out.
    EXPECT_EQ(std::bit_cast<uint32_t>(fastSine(-0.0f)), 0u);
}

// squareRoot keeps the sign of -0 (0x80000000) and gives NaN below zero; magnitude clears the sign
// bit even on -0 and NaN.
TEST(SquareRootAndMagnitude, ExactValues) {
    EXPECT_EQ(squareRoot(2.0f), 1.41421354f); // correctly rounded
    EXPECT_EQ(squareRoot(0.25f), 0.5f);
    EXPECT_EQ(std::bit_cast<uint32_t>(squareRoot(-0.0f)), 0x80000000u);
    EXPECT_TRUE(std::isnan(squareRoot(-1.0f)));
    EXPECT_EQ(magnitude(-3.5f), 3.5f);
    EXPECT_EQ(std::bit_cast<uint32_t>(magnitude(-0.0f)), 0u);
    EXPECT_TRUE(std::isnan(magnitude(-NAN)));
}

// A whole cycle is 2^32 phase units, so 0.25 gives 2^30 and 1.0 wraps to 0 in 32 bits.
TEST(CycleFraction, FullCycleWrapsToZero) {
    EXPECT_EQ(cycleFraction(0.0f), 0u);
    EXPECT_EQ(cycleFraction(0.5f), 0x80000000u);
    EXPECT_EQ(cycleFraction(1.0f), 0u);
    EXPECT_EQ(cycleFraction(0.25f), 0x40000000u);
}

// The cases match 2^(10 (x - 1)) for expCurve10, e.g. 0 gives 2^-10 and 0.5 gives 2^-5, and 2^(11
// (x - 1)) at the ends of expCurve11.
TEST(ExpCurves, EndPointsAndMidValues) {
    EXPECT_FLOAT_EQ(expCurve10(0.0f), 0.0009765625f);
    EXPECT_FLOAT_EQ(expCurve10(1.0f), 1.0f);
    EXPECT_NEAR(expCurve10(127.0f / 128.0f), 0.9473f, 1e-4f);
    EXPECT_FLOAT_EQ(expCurve10(0.5f), 1.0f / 32.0f);
    EXPECT_FLOAT_EQ(expCurve11(0.0f), 1.0f / 2048.0f);
    EXPECT_FLOAT_EQ(expCurve11(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(pow2(-3.0f), 0.125f);
    // std::pow here is about e^-140, far below 1e-30, so this only requires powXY to land within
    // 1e-30 of zero.
    EXPECT_NEAR(powXY(0.96638459f, 4096.0f), std::pow(0.96638459, 4096.0), 1e-30);
    EXPECT_NEAR(powXY(2.0f, 0.5f), std::sqrt(2.0f), 1e-6f);
}

TEST(FastSine, StaysWithinItsBoundEverywhere) {
    double worst = 0.0;
    float largest = 0.0f;
    // 400001 points from -20 to 20 radians, several cycles on each side of zero.
    for (int i = -200000; i <= 200000; ++i) {
        const float x = static_cast<float>(i) * 1e-4f;
        const float s = fastSine(x);
        worst = std::max(worst, std::fabs(s - std::sin(static_cast<double>(x))));
        largest = std::max(largest, std::fabs(s));
    }
    EXPECT_LT(worst, 6.6e-6);
    // The peak stays just under 1, matching 0.9999935 at pi/2 below.
    EXPECT_LE(largest, 0.9999936f);
}

TEST(FastSine, StatedValues) {
    EXPECT_EQ(fastSine(0.0f), 0.0f);
    EXPECT_NEAR(fastSine(kHalfPi), 0.9999935f, 2e-7f);
    EXPECT_NEAR(fastSine(-4.0f), 0.7568f, 1e-4f);
    // -4 and -4 + 2 pi must agree, so negative arguments are reduced to the same point of the
    // cycle.
    EXPECT_NEAR(fastSine(-4.0f), fastSine(-4.0f + kTwoPi), 1e-6f);
}

TEST(FastAtan, BranchesAndValues) {
    EXPECT_TRUE(std::signbit(fastAtan(-0.0f)));
    EXPECT_EQ(fastAtan(-0.0f), 0.0f);
    EXPECT_NEAR(fastAtan(1.0f), 0.7853945772941137f, 1e-7f);
    EXPECT_NEAR(fastAtan(2.0f), 1.10714f, 2e-5f);
    EXPECT_NEAR(fastAtan(10.0f), 1.47113f, 2e-5f);
    EXPECT_NEAR(fastAtan(1e6f), 1.5707953f, 1e-6f);
    EXPECT_NEAR(fastAtan(-2.0f), -1.10714f, 2e-5f);

    double worst = 0.0;
    // Starting below -pi/2 lets the first monotonicity check pass for any output.
    float previous = -2.0f;
    for (int i = -100000; i <= 100000; ++i) {
        const float v = static_cast<float>(i) * 1e-3f;
        const float a = fastAtan(v);
        worst = std::max(worst, std::fabs(a - std::atan(static_cast<double>(v))));
        EXPECT_GE(a, previous) << v;
        previous = a;
    }
    EXPECT_LT(worst, 1.6e-5);
}

TEST(RandomStep, KnownValues) {
    EXPECT_EQ(randomStep(0), 907633515u);
    // The two results differ by exactly 196314165 per unit of seed.
    EXPECT_EQ(randomStep(1), 196314165u + 907633515u);
}

TEST(PhaseFraction, TopTwentyThreeBits) {
    EXPECT_EQ(phaseFraction(0), 0.0f);
    EXPECT_EQ(phaseFraction(0x80000000u), 0.5f);
    EXPECT_EQ(phaseFraction(0xFFFFFFFFu), 1.0f - 0x1p-23f);
    // 511 is below 2^9, the weight of the lowest kept bit, so it reads as 0.
    EXPECT_EQ(phaseFraction(511u), 0.0f); // below the 23-bit resolution
    EXPECT_EQ(phaseFraction2(0), 2.0f);
}

TEST(RateConstants, ForCommonSampleRates) {
    struct Case {
        int32_t fs;
        int32_t blockLength;
    } cases[] = {{22050, 64}, {44100, 128}, {48000, 140}, {96000, 279}};
    for (const Case& c : cases) {
        computeRateConstants(c.fs);
        EXPECT_EQ(rates.blockLength, c.blockLength) << c.fs;
        // rateScale is 44100 / fs, so it is exactly 1 at 44100.
        EXPECT_FLOAT_EQ(rates.rateScale, 44100.0f / static_cast<float>(c.fs));
    }
    // Ends on 44100, leaving the shared rates at the rate the exact values below rely on.
    computeRateConstants(44100);
    EXPECT_EQ(rates.pitchBase, 12740060.0f);
    EXPECT_EQ(rates.rateScale, 1.0f);
    EXPECT_EQ(rates.sinW, 0.021369751542806625f);
    EXPECT_EQ(rates.cosW, 0.9997716546058655f);
}

TEST(Seeds, FixedSequenceRestartsAndDiffersPerDraw) {
    useFixedSeeds(1234);
    const uint32_t a = drawSeed();
    const uint32_t b = drawSeed();
    EXPECT_NE(a, b);
    useFixedSeeds(1234);
    EXPECT_EQ(drawSeed(), a);
    EXPECT_EQ(drawSeed(), b);
    // Leaves the shared seed source varying so later tests are not bound to this fixed sequence.
    useVaryingSeeds();
}

} // namespace
} // namespace minnow

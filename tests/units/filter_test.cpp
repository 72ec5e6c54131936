// Filter against hand-worked passes, the analog second-order response it models, and
// its state rules (stride, block splits, bypass).
#include "synth/units/filter.h"
#include "synth/units/numerics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace minnow {
namespace {

constexpr double kSampleRate = 44100.0;
constexpr double kPi = 3.141592653589793;

void expectAllFinite(const float* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(data[i])) << "sample " << i << " is " << data[i];
    }
}

// A record as the engine hands it over: zero-filled, then init and set.
FilterState makeFilter(float mode, float cutoff, float resonance) {
    FilterState s;
    std::memset(&s, 0, sizeof s);
    s.init();
    s.set({mode, cutoff, resonance});
    return s;
}

bool sameBits(const FilterState& a, const FilterState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Filter, InitClearsStateAndSetsMonoStride) {
    FilterState s;
    std::memset(&s, 0xA5, sizeof s);
    s.init();
    EXPECT_EQ(s.low, 0.0f);
    EXPECT_EQ(s.band, 0.0f);
    EXPECT_EQ(s.stride, 1);
}

TEST(Filter, SetDerivesCoefficientsFromThePatchScale) {
    struct Case {
        FilterParams params;
        int32_t mode;
        float freqCoef;
        float damping;
    } cases[] = {
        {{1.0f, 0.0f, 0.0f}, 1, 0.0009765625f, 1.0f},  // 2^-10, no resonance
        {{2.0f, 64.0f, 64.0f}, 2, 0.03125f, 0.5f},     // 2^-5
        {{3.0f, 128.0f, 128.0f}, 3, 1.0f, 0.0f},       // the top of the modulated range
        {{4.0f, 96.0f, 32.0f}, 4, 0.17677669f, 0.75f}, // 2^-2.5
        {{2.5f, 64.0f, 0.0f}, 2, 0.03125f, 1.0f},      // a selector tie rounds to even: down
        {{3.5f, 64.0f, 0.0f}, 4, 0.03125f, 1.0f},      // or up
        {{5.4f, 64.0f, 0.0f}, 5, 0.03125f, 1.0f},      // otherwise to the nearest
    };
    for (const Case& c : cases) {
        const FilterState s = makeFilter(c.params.mode, c.params.cutoff, c.params.resonance);
        EXPECT_EQ(s.mode, c.mode) << c.params.mode;
        EXPECT_FLOAT_EQ(s.freqCoef, c.freqCoef) << c.params.cutoff;
        EXPECT_EQ(s.damping, c.damping) << c.params.resonance;
    }
}

TEST(Filter, CutoffFollowsTheSampleRate) {
    const float saved = rates.rateScale;
    rates.rateScale = 0.5f; // as at 88,200 Hz
    const FilterState s = makeFilter(1.0f, 64.0f, 0.0f);
    rates.rateScale = saved;
    EXPECT_EQ(s.freqCoef, 0.015625f);
}

TEST(Filter, SetKeepsTheRunningState) {
    FilterState s = makeFilter(1.0f, 40.0f, 20.0f);
    s.low = 0.25f;
    s.band = -0.125f;
    s.stride = 2;
    s.set({3.0f, 100.0f, 90.0f});
    EXPECT_EQ(s.low, 0.25f);
    EXPECT_EQ(s.band, -0.125f);
    EXPECT_EQ(s.stride, 2);
}

// One sample worked by hand with f = 1 (cutoff 128) and q = 1/2 (resonance 64), from
// rest with x = 1. Pass 1: low 0, high 1, band 1. Pass 2: low 1, high 1 - 1/2 - 1 =
// -1/2, band 1/2. Every value is exact in binary.
TEST(Filter, OneSampleOfEachModeMatchesTheWorkedPasses) {
    struct Case {
        float mode;
        float out;
    } cases[] = {
        {1.0f, 1.0f},  // LowPass: low
        {2.0f, 0.5f},  // BandPass: band
        {3.0f, -0.5f}, // HighPass: high of the second pass
        {4.0f, 0.5f},  // Notch: high + low
        {5.0f, 1.0f},  // Peak: high + band + low
        {9.0f, 1.0f},  // only the low three bits select: 9 is LowPass
        {13.0f, 1.0f}, // 13 is Peak
    };
    for (const Case& c : cases) {
        FilterState s = makeFilter(c.mode, 128.0f, 64.0f);
        const float x = 1.0f;
        float y = 0.0f;
        s.render(&x, &y, 1);
        EXPECT_EQ(y, c.out) << "mode " << c.mode;
        EXPECT_EQ(s.low, 1.0f);
        EXPECT_EQ(s.band, 0.5f);
    }
}

// On a constant the band and high signals die out and low becomes the input.
TEST(Filter, ConstantInputSettles) {
    struct Case {
        float mode;
        float settlesOn; // as a multiple of the input
    } cases[] = {{1.0f, 1.0f}, {2.0f, 0.0f}, {3.0f, 0.0f}, {4.0f, 1.0f}, {5.0f, 1.0f}};
    constexpr float kInput = 0.7f;
    for (const Case& c : cases) {
        FilterState s = makeFilter(c.mode, 127.0f, 0.0f);
        std::vector<float> in(512, kInput), out(512);
        s.render(in.data(), out.data(), static_cast<int32_t>(in.size()));
        expectAllFinite(out.data(), out.size());
        EXPECT_NEAR(out.back(), c.settlesOn * kInput, 1e-6f) << "mode " << c.mode;
    }
}

// Gain in dB of a sine with an integer period, measured by projecting the settled
// output on sine and cosine over whole cycles.
double measuredGainDb(FilterState s, int period) {
    constexpr int kSettle = 1 << 15;
    const int n = period * std::max(1, 40000 / period);
    std::vector<float> in(static_cast<size_t>(kSettle + n)), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<float>(std::sin(2.0 * kPi * static_cast<double>(i % period) / period));
    }
    s.render(in.data(), out.data(), static_cast<int32_t>(in.size()));
    expectAllFinite(out.data(), out.size());
    double sinSum = 0.0, cosSum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double phase = 2.0 * kPi * static_cast<double>(i % period) / period;
        sinSum += out[static_cast<size_t>(kSettle + i)] * std::sin(phase);
        cosSum += out[static_cast<size_t>(kSettle + i)] * std::cos(phase);
    }
    return 20.0 * std::log10(2.0 / n * std::hypot(sinSum, cosSum));
}

// The analog second-order state-variable response the filter models. Two passes per
// sample run it at 2 fs, where a pass coefficient f puts the cutoff at
// fc = (2 fs / pi) asin(f / 2); the damping q is 1/Q.
double analogGainDb(FilterMode mode, float f, float q, double hz) {
    const double fc = 2.0 * kSampleRate / kPi * std::asin(f / 2.0);
    const std::complex<double> s(0.0, hz / fc);
    const std::complex<double> den = s * s + static_cast<double>(q) * s + 1.0;
    std::complex<double> h;
    switch (mode) {
    case FilterMode::LowPass:
        h = 1.0 / den;
        break;
    case FilterMode::BandPass:
        h = s / den;
        break;
    case FilterMode::HighPass:
        h = s * s / den;
        break;
    case FilterMode::Notch:
        h = (s * s + 1.0) / den;
        break;
    default: // Peak: the input plus the band signal the damping took away
        h = 1.0 + (1.0 - q) * s / den;
        break;
    }
    return 20.0 * std::log10(std::abs(h));
}

TEST(Filter, SteadyStateGainFollowsTheSecondOrderResponse) {
    // Cutoff 64 gives f = 1/32, a cutoff of about 438.7 Hz. Periods in samples:
    // 2000 (22 Hz) and 800 (55 Hz) far below, 100 (441 Hz) at the cutoff, 12
    // (3.7 kHz) and 4 (11 kHz) far above.
    struct Case {
        FilterMode mode;
        float resonance;
        int period;
        double toleranceDb;
    } cases[] = {
        {FilterMode::LowPass, 0.0f, 2000, 0.05}, // passband
        {FilterMode::LowPass, 0.0f, 800, 0.05},
        {FilterMode::LowPass, 0.0f, 12, 0.5},    // -37 dB: 12 dB per octave
        {FilterMode::HighPass, 0.0f, 4, 0.05},   // passband
        {FilterMode::HighPass, 0.0f, 800, 0.5},  // -36 dB
        {FilterMode::HighPass, 0.0f, 2000, 0.5}, // -52 dB
        {FilterMode::BandPass, 0.0f, 100, 0.1},  // 1/q at the cutoff: 0 dB
        {FilterMode::BandPass, 96.0f, 100, 0.1}, // q = 1/4: +12 dB
        {FilterMode::BandPass, 0.0f, 2000, 0.5}, // -26 dB, 6 dB per octave
        {FilterMode::Peak, 96.0f, 100, 0.1},     // +12 dB boost at the cutoff
        {FilterMode::Peak, 96.0f, 2000, 0.05},   // flat far away
        {FilterMode::Peak, 0.0f, 800, 0.05},     // no resonance, no boost
        {FilterMode::Notch, 0.0f, 2000, 0.05},   // flat far away
        {FilterMode::Notch, 0.0f, 4, 0.05},
    };
    for (const Case& c : cases) {
        const FilterState s = makeFilter(static_cast<float>(c.mode), 64.0f, c.resonance);
        const double hz = kSampleRate / c.period;
        EXPECT_NEAR(measuredGainDb(s, c.period), analogGainDb(c.mode, s.freqCoef, s.damping, hz),
                    c.toleranceDb)
            << "mode " << static_cast<int>(c.mode) << " resonance " << c.resonance << " at " << hz
            << " Hz";
    }
}

TEST(Filter, NotchRemovesTheCutoffFrequency) {
    // 441 Hz sits 0.5 % above the 438.7 Hz notch: the analog response is -40 dB there.
    EXPECT_LT(measuredGainDb(makeFilter(4.0f, 64.0f, 0.0f), 100), -35.0);
}

TEST(Filter, StrideTwoFiltersOneSideOnly) {
    constexpr int kFrames = 64;
    std::array<float, 2 * kFrames> buffer;
    std::array<float, kFrames> right;
    for (int i = 0; i < kFrames; ++i) {
        buffer[2 * i] = 100.0f + static_cast<float>(i); // left: never to be touched
        right[i] = std::sin(0.3f * static_cast<float>(i)) + 0.5f;
        buffer[2 * i + 1] = right[i];
    }
    const std::array<float, 2 * kFrames> before = buffer;

    FilterState strided = makeFilter(1.0f, 90.0f, 40.0f);
    strided.stride = 2;
    strided.render(buffer.data() + 1, buffer.data() + 1, kFrames);
    FilterState mono = makeFilter(1.0f, 90.0f, 40.0f);
    mono.render(right.data(), right.data(), kFrames);

    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(std::memcmp(&buffer[2 * i], &before[2 * i], sizeof(float)), 0) << i;
        EXPECT_EQ(buffer[2 * i + 1], right[i]) << i;
        EXPECT_NE(buffer[2 * i + 1], before[2 * i + 1]) << i;
    }
    EXPECT_EQ(strided.low, mono.low);
    EXPECT_EQ(strided.band, mono.band);
}

TEST(Filter, BlockSplitsAndSetBetweenBlocksGiveTheSameSound) {
    constexpr int kCount = 300;
    std::vector<float> in(kCount);
    for (int i = 0; i < kCount; ++i) {
        in[static_cast<size_t>(i)] = std::sin(0.05f * static_cast<float>(i)) + 0.1f;
    }
    for (float mode = 1.0f; mode <= 5.0f; mode += 1.0f) {
        FilterState whole = makeFilter(mode, 70.0f, 100.0f);
        std::vector<float> expected(kCount);
        whole.render(in.data(), expected.data(), kCount);

        FilterState split = makeFilter(mode, 70.0f, 100.0f);
        std::vector<float> got(kCount);
        int done = 0;
        for (int chunk : {1, 7, 128, 64, 100}) {
            split.render(in.data() + done, got.data() + done, chunk);
            split.set({mode, 70.0f, 100.0f}); // per block, same parameters
            done += chunk;
        }
        ASSERT_EQ(done, kCount);
        expectAllFinite(got.data(), got.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), sizeof(float) * kCount), 0)
            << "mode " << mode;
        EXPECT_TRUE(sameBits(split, whole));
    }
}

TEST(Filter, InPlaceMatchesSeparateBuffers) {
    std::array<float, 96> in, out;
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = (i % 9 == 0) ? 1.0f : -0.25f;
    }
    for (float mode = 0.0f; mode <= 7.0f; mode += 1.0f) {
        FilterState a = makeFilter(mode, 50.0f, 80.0f);
        FilterState b = a;
        std::array<float, 96> inPlace = in;
        a.render(in.data(), out.data(), static_cast<int32_t>(in.size()));
        b.render(inPlace.data(), inPlace.data(), static_cast<int32_t>(in.size()));
        EXPECT_EQ(std::memcmp(out.data(), inPlace.data(), sizeof out), 0) << "mode " << mode;
        EXPECT_TRUE(sameBits(a, b));
    }
}

TEST(Filter, BypassLeavesEverythingAsItWas) {
    for (float mode : {0.0f, 6.0f, 7.0f, 8.0f}) {
        FilterState s = makeFilter(mode, 64.0f, 64.0f);
        s.low = 0.375f;
        s.band = -2.5f;
        const FilterState before = s;
        std::array<float, 32> buffer;
        for (size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = static_cast<float>(i) - 7.5f;
        }
        const std::array<float, 32> original = buffer;

        s.render(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
        EXPECT_EQ(std::memcmp(buffer.data(), original.data(), sizeof buffer), 0) << mode;
        EXPECT_TRUE(sameBits(s, before)) << mode;

        std::array<float, 32> copy{};
        s.render(original.data(), copy.data(), static_cast<int32_t>(copy.size()));
        EXPECT_EQ(std::memcmp(copy.data(), original.data(), sizeof copy), 0) << mode;
        EXPECT_TRUE(sameBits(s, before)) << mode;
    }
}

TEST(Filter, FullResonanceRingsWithoutBlowingUpAtModerateCutoff) {
    // With damping 0 nothing limits the ring, but a bounded input keeps it bounded
    // while the cutoff is well below the top of the range.
    FilterState s = makeFilter(2.0f, 64.0f, 128.0f);
    EXPECT_EQ(s.damping, 0.0f);
    std::vector<float> buffer(8192, 0.0f);
    buffer[0] = 1.0f;
    s.render(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    expectAllFinite(buffer.data(), buffer.size());
    float tail = 0.0f;
    for (size_t i = buffer.size() - 400; i < buffer.size(); ++i) {
        tail = std::max(tail, std::fabs(buffer[i]));
    }
    EXPECT_GT(tail, 0.01f); // an undamped resonator keeps ringing
    EXPECT_LT(tail, 1.0f);
}

} // namespace
} // namespace minnow

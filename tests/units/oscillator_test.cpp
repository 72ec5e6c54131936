// Oscillator: pitch and parameter conversion, each waveform against its continuous
// definition, ring and FM combination, dispatch and the degenerate pitch range.
#include "synth/units/numerics.h"
#include "synth/units/oscillator.h"
#include "synth/units/oscillator_kernel.h"
#include "synth/units/seed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace minnow {
namespace {

constexpr double kTwoPiD = 6.283185307179586;
constexpr double kCycle = 4294967296.0; // 2^32
constexpr double kEps = 0x1p-24;        // half an ulp of 1.0f
constexpr int32_t kBlock = 128;

// Fails loudly on the first NaN or infinity instead of letting it slip through a
// comparison that happens to be false.
::testing::AssertionResult allFinite(const float* samples, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) {
            return ::testing::AssertionFailure() << "sample " << i << " is " << samples[i];
        }
    }
    return ::testing::AssertionSuccess();
}

OscillatorParams params(float mode, float ring, float color, float volume = 128.0f,
                        float transpose = 64.0f, float detune = 64.0f) {
    return OscillatorParams{mode, ring, transpose, detune, color, volume};
}

// A zero-filled record, initialised and set as the engine does it.
OscillatorState makeOscillator(const OscillatorParams& p, float notePitch = 60.0f) {
    OscillatorState s{};
    s.init();
    s.notePitch = notePitch;
    s.set(p);
    return s;
}

double fraction(uint32_t u) {
    return static_cast<double>(u) / kCycle;
}

enum class Shape { TriSaw, Pulse };

// The continuous, unfiltered waveform at cycle position t (any real; taken modulo 1).
double waveAt(Shape shape, double t, double r, double g) {
    const double u = t - std::floor(t);
    if (shape == Shape::Pulse) {
        return u < r ? g : -g;
    }
    if (u < r) {
        return -g + 2.0 * g * u / r;
    }
    return g - 2.0 * g * (u - r) / (1.0 - r);
}

// Mean of the continuous waveform over [phi - f, phi], by brute force: the interval is
// cut at every wrap and corner inside it and each piece is sampled on a fine midpoint
// grid, so the sum is exact for the linear pieces up to double rounding.
double periodMean(Shape shape, double phi, double f, double r, double g) {
    constexpr int kSubSamples = 32;
    const double lo = phi - f;
    std::vector<double> cuts{lo, phi};
    for (double n = std::floor(lo); n <= phi; n += 1.0) {
        for (double c : {n, n + r}) {
            if (c > lo && c < phi) {
                cuts.push_back(c);
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    double sum = 0.0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const double width = cuts[i + 1] - cuts[i];
        for (int k = 0; k < kSubSamples; ++k) {
            sum += waveAt(shape, cuts[i] + (k + 0.5) * width / kSubSamples, r, g) * width /
                   kSubSamples;
        }
    }
    return sum / f;
}

constexpr uint32_t kFallingOnly = 0b000;
constexpr uint32_t kRisingOnly = 0b101;

// Single-precision error budget of the box-filtered formulas. A period inside one part
// of the wave is a few roundings of terms no larger than 2g. The corner and wrap
// formulas divide differences of terms up to about 2g by f, so their rounding grows as
// 1/f; the corner formula also carries the slope factors g/r and g/(1-r).
double boxTolerance(double f, double r, double g, uint32_t cover) {
    if (cover == kFallingOnly || cover == kRisingOnly) {
        return g * 1e-6;
    }
    const double steep = std::min(r, 1.0 - r) > 0.0 ? f / std::min(r, 1.0 - r) : 0.0;
    return g * (2e-6 + 16.0 * kEps * (1.0 / f + steep));
}

// Which part of the waveform the sample period covers, from the phases alone:
// bit 2 previous phase before the corner, bit 1 wrapped, bit 0 phase before the corner.
uint32_t coverage(uint32_t phase, uint32_t increment, uint32_t corner) {
    const uint32_t previous = phase - increment;
    return (uint32_t{previous < corner} << 2) | (uint32_t{phase < increment} << 1) |
           uint32_t{phase < corner};
}

// Renders `count` samples of a box-filtered shape from `phase` and checks each against
// the brute-force mean. Phases, increment and corner are multiples of 512, so their
// 23-bit fractions are exact. Returns the coverage cases met.
std::bitset<8> checkBoxRun(Shape shape, uint32_t phase, uint32_t increment, uint32_t corner,
                           float gain, int32_t count) {
    OscillatorState s{};
    s.mode = shape == Shape::TriSaw ? 1 : 2;
    s.phase = phase;
    s.increment = increment;
    s.corner = corner;
    s.gain = gain;
    std::vector<float> buffer(static_cast<size_t>(count), 0.0f);
    s.render(buffer.data(), count);
    EXPECT_TRUE(allFinite(buffer.data(), count));

    const double f = fraction(increment);
    const double r = fraction(corner);
    std::bitset<8> seen;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t p = phase + static_cast<uint32_t>(i) * increment;
        const uint32_t cover = coverage(p, increment, corner);
        seen.set(cover);
        const double expected = periodMean(shape, fraction(p), f, r, gain);
        EXPECT_NEAR(buffer[static_cast<size_t>(i)], expected, boxTolerance(f, r, gain, cover))
            << (shape == Shape::TriSaw ? "TriSaw" : "Pulse") << " phase " << p << " increment "
            << increment << " corner " << corner << " sample " << i;
    }
    EXPECT_EQ(s.phase, phase + static_cast<uint32_t>(count) * increment);
    return seen;
}

constexpr uint32_t aligned(double fractionOfCycle) {
    return static_cast<uint32_t>(static_cast<uint64_t>(fractionOfCycle * 0x1p23) << 9);
}

// ---------------------------------------------------------------------------------
// Pitch and parameters

TEST(OscillatorPitch, Note60IsPitchBase) {
    OscillatorState s = makeOscillator(params(1, 0, 64));
    EXPECT_EQ(s.increment, 12740060u);
    EXPECT_FLOAT_EQ(s.pitchOffset, 0.0f);
    EXPECT_NEAR(s.increment * 44100.0 / kCycle, 130.81279, 1e-5);
    EXPECT_EQ(s.noiseCoef, 0.03125f); // expCurve10(64/128) = 2^-5
}

TEST(OscillatorPitch, OctavesAndOffsets) {
    struct Case {
        float notePitch, transpose, detune;
        uint32_t increment;
    } cases[] = {
        {72, 64, 64, 25480120u}, // one octave up doubles exactly
        {48, 64, 64, 6370030u},  // one octave down halves exactly
        {60, 76, 64, 25480120u}, // the same octave from the transpose
        {84, 52, 64, 25480120u}, // two up and one down
        {36, 64, 64, 3185015u},
    };
    for (const Case& c : cases) {
        OscillatorState s =
            makeOscillator(params(1, 0, 64, 128, c.transpose, c.detune), c.notePitch);
        EXPECT_EQ(s.increment, c.increment) << c.notePitch << " " << c.transpose;
    }
    // Detune: 1/128 semitone per step; 64 steps up is half a semitone.
    OscillatorState s = makeOscillator(params(1, 0, 64, 128, 64, 128));
    EXPECT_FLOAT_EQ(s.pitchOffset, 0.5f);
    EXPECT_NEAR(s.increment / (12740060.0 * std::pow(2.0, 0.5 / 12.0)), 1.0, 2e-7);
    s = makeOscillator(params(1, 0, 64, 128, 40, 32));
    EXPECT_FLOAT_EQ(s.pitchOffset, -24.25f);
}

TEST(OscillatorPitch, SaturatesAtExactlyHalfTheSampleRate) {
    // 2^31 / 12740060 is 2^7.397: anything from about 88.8 semitones above note 60 on.
    for (float note : {149.0f, 160.0f, 191.0f}) {
        OscillatorState s = makeOscillator(params(1, 0, 64), note);
        EXPECT_EQ(s.increment, 0x80000000u) << note;
    }
    OscillatorState s = makeOscillator(params(1, 0, 64, 128, 128), 127.0f);
    EXPECT_EQ(s.increment, 0x80000000u);
    s = makeOscillator(params(1, 0, 64), 148.0f);
    EXPECT_LT(s.increment, 0x80000000u);
    EXPECT_GT(s.increment, 0x78000000u);
}

TEST(OscillatorPitch, RisesMonotonicallyAndNeverPassesHalfTheRate) {
    uint32_t previous = 0;
    for (float note = -40.0f; note <= 200.0f; note += 0.25f) {
        const OscillatorState s = makeOscillator(params(1, 0, 64), note);
        EXPECT_GE(s.increment, previous) << note;
        EXPECT_LE(s.increment, 0x80000000u) << note;
        previous = s.increment;
    }
    EXPECT_EQ(previous, 0x80000000u);
}

TEST(OscillatorPitch, UpdatePitchFollowsNotePitch) {
    OscillatorState s = makeOscillator(params(1, 0, 64));
    s.notePitch = 72.0f;
    s.updatePitch();
    EXPECT_EQ(s.increment, 25480120u);
}

TEST(OscillatorPitch, FollowsTheSampleRate) {
    const RateConstants saved = rates;
    computeRateConstants(48000);
    OscillatorState s = makeOscillator(params(4, 0, 64));
    rates = saved;
    EXPECT_NEAR(s.increment * 48000.0 / kCycle, 130.81279, 1e-4);
    EXPECT_NEAR(s.noiseCoef, 0.03125 * 44100.0 / 48000.0, 1e-8);
}

TEST(OscillatorSet, ConvertsEveryParameter) {
    struct Case {
        float color;
        uint32_t corner;
        float damp;
    } cases[] = {
        {0, 0u, 1.0f},
        {32, 0x40000000u, 0.5f},
        {64, 0x80000000u, 1.0f - std::sqrt(0.5f)},
        {127, 0xFE000000u, 1.0f - std::sqrt(127.0f / 128.0f)},
        {128, 0u, 0.0f}, // the corner wraps to 0; the noise loses all damping
    };
    for (const Case& c : cases) {
        const OscillatorState s = makeOscillator(params(1, 0, c.color));
        EXPECT_EQ(s.corner, c.corner) << c.color;
        EXPECT_FLOAT_EQ(s.noiseDamp, c.damp) << c.color;
    }
    const OscillatorState s = makeOscillator(params(2.5f, 3.5f, 0, 96));
    EXPECT_EQ(s.mode, 2); // ties round to even
    EXPECT_EQ(s.ring, 4);
    EXPECT_EQ(s.gain, 0.75f);
}

TEST(OscillatorSet, KeepsPhaseSeedAndNoiseFilter) {
    OscillatorState s = makeOscillator(params(4, 0, 100));
    s.phase = 0x12345678u;
    s.seed = 99u;
    s.noiseLow = 0.25f;
    s.noiseBand = -0.5f;
    s.set(params(1, 1, 3, 17, 10, 90));
    EXPECT_EQ(s.phase, 0x12345678u);
    EXPECT_EQ(s.seed, 99u);
    EXPECT_EQ(s.noiseLow, 0.25f);
    EXPECT_EQ(s.noiseBand, -0.5f);
}

TEST(OscillatorInit, ClearsPhaseAndDrawsTheSeed) {
    useFixedSeeds(0xC0FFEEu);
    OscillatorState s{};
    s.phase = 5;
    s.noiseLow = 1.0f;
    s.noiseBand = 2.0f;
    s.init();
    EXPECT_EQ(s.phase, 0u);
    EXPECT_EQ(s.noiseLow, 0.0f);
    EXPECT_EQ(s.noiseBand, 0.0f);
    EXPECT_EQ(s.seed, 0xC0FFEEu);
    OscillatorState t{};
    t.init();
    EXPECT_NE(t.seed, s.seed); // every oscillator gets its own noise
    useVaryingSeeds();
}

// ---------------------------------------------------------------------------------
// Box-filtered TriSaw and Pulse

TEST(OscillatorBox, RunsMatchTheMeanOfTheContinuousWave) {
    const uint32_t corners[] = {
        0, aligned(1 / 128.0), aligned(0.25), aligned(0.5), aligned(0.75), aligned(127 / 128.0)};
    const uint32_t increments[] = {aligned(0x1p-12), aligned(0.003), aligned(0.05), aligned(0.3),
                                   0x80000000u};
    for (Shape shape : {Shape::TriSaw, Shape::Pulse}) {
        std::bitset<8> seen;
        for (uint32_t corner : corners) {
            for (uint32_t increment : increments) {
                for (uint32_t start :
                     {corner - 100 * increment, 0u - 100 * increment, aligned(0.3716)}) {
                    seen |= checkBoxRun(shape, start, increment, corner, 0.8125f, 256);
                }
            }
        }
        // Every reachable case was met, including both where the increment spans a
        // whole part of the wave (f > r and f > 1 - r); the other two cannot occur.
        EXPECT_EQ(seen.to_ulong(), 0b10111101u);
    }
}

TEST(OscillatorBox, RandomSingleSamplesMatchTheMean) {
    // A run of one sample computes its previous phase itself.
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<uint32_t> any(0, 0x7FFFFFu);
    std::uniform_real_distribution<double> octaves(-20.0, -1.0);
    std::uniform_real_distribution<double> gains(0.01, 1.0);
    for (Shape shape : {Shape::TriSaw, Shape::Pulse}) {
        std::bitset<8> seen;
        for (int i = 0; i < 3000; ++i) {
            const uint32_t increment = std::max(aligned(std::exp2(octaves(random))), 512u);
            const uint32_t phase = any(random) << 9;
            const uint32_t corner = any(random) << 9;
            const auto gain = static_cast<float>(gains(random));
            seen |= checkBoxRun(shape, phase, increment, corner, gain, 1);
        }
        EXPECT_EQ(seen.to_ulong(), 0b10111101u);
    }
}

TEST(OscillatorBox, FirstSampleAfterAWrapUsesTheWrapFormula) {
    const uint32_t increment = aligned(0.01);
    const uint32_t phase = aligned(0.004); // the step into this phase crossed the wrap
    ASSERT_EQ(coverage(phase, increment, aligned(0.5)), 0b011u);
    for (Shape shape : {Shape::TriSaw, Shape::Pulse}) {
        checkBoxRun(shape, phase, increment, aligned(0.5), 1.0f, 1);
    }
    // The pulse is high for 0.004 of the 0.01 period and low for the rest.
    OscillatorState s{};
    s.mode = 2;
    s.phase = phase;
    s.increment = increment;
    s.corner = aligned(0.5);
    s.gain = 1.0f;
    float v = 0.0f;
    s.render(&v, 1);
    EXPECT_NEAR(v, (0.004 - 0.006) / 0.01, 1e-5);
}

TEST(OscillatorBox, ColorZeroIsAFallingRampAndAConstantLowPulse) {
    for (float color : {0.0f, 128.0f}) { // 128 wraps the corner to 0
        OscillatorState tri = makeOscillator(params(1, 0, color, 64), 96.0f);
        OscillatorState pulse = makeOscillator(params(2, 0, color, 64), 96.0f);
        ASSERT_EQ(tri.corner, 0u);
        const uint32_t start = tri.phase;
        std::array<float, 1024> a{}, b{};
        tri.render(a.data(), 1024);
        pulse.render(b.data(), 1024);
        ASSERT_TRUE(allFinite(a.data(), 1024));
        const double f = fraction(tri.increment);
        for (int i = 0; i < 1024; ++i) {
            const double phi = fraction(start + static_cast<uint32_t>(i) * tri.increment);
            // Falling from +g at phi = 0 to -g at phi = 1: g (1 - 2 phi), averaged.
            const double ramp = phi >= f ? 0.5 * (1.0 - (2.0 * phi - f))
                                         : periodMean(Shape::TriSaw, phi, f, 0.0, 0.5);
            const uint32_t p = start + static_cast<uint32_t>(i) * tri.increment;
            EXPECT_NEAR(a[static_cast<size_t>(i)], ramp,
                        boxTolerance(f, 0.0, 0.5, coverage(p, tri.increment, 0)))
                << i;
            EXPECT_EQ(b[static_cast<size_t>(i)], -0.5f) << i;
        }
    }
}

TEST(OscillatorBox, WholeCyclesAverageToTheWaveMean) {
    // The box filter keeps the mean: over whole cycles the samples average to the
    // continuous wave's mean, 0 for the triangle and g (2r - 1) for the pulse. Three
    // cycles in 256 samples put corners and wraps at every position in the period.
    constexpr uint32_t kIncrement = 3u << 24;
    for (float color : {16.0f, 50.0f, 64.0f, 100.0f}) {
        for (Shape shape : {Shape::TriSaw, Shape::Pulse}) {
            OscillatorState s = makeOscillator(params(shape == Shape::TriSaw ? 1 : 2, 0, color));
            s.increment = kIncrement;
            s.phase = 0x01234500u;
            std::array<float, 256> out{};
            s.render(out.data(), 256);
            ASSERT_TRUE(allFinite(out.data(), 256));
            double sum = 0.0;
            for (float v : out) {
                sum += v;
            }
            const double mean = shape == Shape::TriSaw ? 0.0 : 2.0 * color / 128.0 - 1.0;
            EXPECT_NEAR(sum / 256.0, mean, 1e-6) << color;
            const auto [low, high] = std::minmax_element(out.begin(), out.end());
            EXPECT_GE(*low, -1.0f);
            EXPECT_LE(*high, 1.0f);
        }
    }
}

TEST(OscillatorBox, CornerBelowThePhaseResolutionStaysFinite) {
    // The corner (256) truncates to r = 0 while the integer comparisons still see it:
    // the rising part is treated as infinitely steep, as at color 0.
    for (Shape shape : {Shape::TriSaw, Shape::Pulse}) {
        for (uint32_t increment : {aligned(0x1p-20), aligned(0.01), 0x80000000u}) {
            OscillatorState s{};
            s.mode = shape == Shape::TriSaw ? 1 : 2;
            s.increment = increment;
            s.corner = 256;
            s.gain = 1.0f;
            s.phase = 0u - 3 * increment;
            std::array<float, 8> out{};
            s.render(out.data(), 8);
            ASSERT_TRUE(allFinite(out.data(), 8));
            const double f = fraction(increment);
            for (uint32_t i = 0; i < 8; ++i) {
                const uint32_t p = (i - 3) * increment;
                EXPECT_NEAR(out[i], periodMean(shape, fraction(p), f, 0.0, 1.0),
                            boxTolerance(f, 0.0, 1.0, coverage(p, increment, 256)))
                    << i;
            }
        }
    }
}

// Increments below 512 have no 23-bit fraction, so there is no period to average over:
// each sample is the continuous waveform's value at the phase.
TEST(OscillatorBox, IncrementsBelowThePhaseResolutionSampleTheWave) {
    const uint32_t corners[] = {0u, 256u, aligned(0.25), aligned(0.5), aligned(127 / 128.0)};
    for (Shape shape : {Shape::TriSaw, Shape::Pulse}) {
        for (uint32_t increment : {0u, 1u, 300u, 511u}) {
            for (uint32_t corner : corners) {
                for (uint32_t start : {0u, 0u - 700u, corner - 700u, corner + 3u}) {
                    OscillatorState s{};
                    s.mode = shape == Shape::TriSaw ? 1 : 2;
                    s.phase = start;
                    s.increment = increment;
                    s.corner = corner;
                    s.gain = 0.5f;
                    std::array<float, 16> out{};
                    s.render(out.data(), 16);
                    ASSERT_TRUE(allFinite(out.data(), 16));
                    for (uint32_t i = 0; i < 16; ++i) {
                        const uint32_t p = start + i * increment;
                        const double phi = static_cast<double>(p >> 9) * 0x1p-23;
                        const double r = static_cast<double>(corner >> 9) * 0x1p-23;
                        EXPECT_NEAR(out[i], waveAt(shape, phi, r, 0.5), 1e-6)
                            << increment << " " << corner << " " << start << " " << i;
                    }
                    EXPECT_EQ(s.phase, start + 16 * increment);
                }
            }
        }
    }
}

TEST(OscillatorBox, ArbitraryPhasesStayFiniteAndBounded) {
    // Phases below the 23-bit resolution, tiny and huge increments, corners anywhere.
    std::mt19937 random(7u);
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_int_distribution<int> shift(0, 31);
    for (int mode : {1, 2}) {
        for (int i = 0; i < 4000; ++i) {
            OscillatorState s{};
            s.mode = mode;
            s.phase = any(random);
            const int incrementShift = shift(random);
            s.increment = std::min(any(random) >> incrementShift, 0x80000000u);
            const int cornerShift = shift(random);
            s.corner = any(random) >> (i % 2 ? cornerShift : 0);
            s.gain = 1.0f;
            std::array<float, 8> out{};
            s.render(out.data(), 8);
            ASSERT_TRUE(allFinite(out.data(), 8)) << s.increment << " " << s.corner;
            for (float v : out) {
                // Truncating phase and increment separately can put the period up to
                // one phase step off, which at the lowest pitches overshoots by up to 2g.
                EXPECT_LE(std::fabs(v), 3.0f) << s.increment << " " << s.corner;
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// Sine, FmSine, Noise

TEST(OscillatorSine, MatchesTheSineWithinThePolynomialError) {
    for (float volume : {128.0f, 40.0f}) {
        OscillatorState s = makeOscillator(params(3, 0, 64, volume));
        const double g = volume / 128.0;
        s.increment = 0x00012345u * 7u; // an odd step visits phases of every low-bit pattern
        std::array<float, kBlock> out{};
        double worst = 0.0;
        for (int block = 0; block < 4000; ++block) {
            const uint32_t start = s.phase;
            out.fill(0.0f);
            s.render(out.data(), kBlock);
            ASSERT_TRUE(allFinite(out.data(), kBlock));
            for (uint32_t i = 0; i < kBlock; ++i) {
                const double phi = fraction(start + i * s.increment);
                worst = std::max(worst, std::fabs(out[i] - g * std::sin(kTwoPiD * phi)));
            }
        }
        // The polynomial alone is 6.5018e-6 off at +-pi/2; the rest is rounding.
        EXPECT_LE(worst, 6.6e-6 * g) << volume;
    }
}

TEST(OscillatorSine, QuarterCycleValues) {
    struct Case {
        uint32_t phase;
        float value;
    } cases[] = {
        {0u, 0.0f},
        {0x40000000u, 0.9999935f},
        {0x80000000u, 0.0f},
        {0xC0000000u, -0.9999935f},
    };
    for (const Case& c : cases) {
        OscillatorState s{};
        s.mode = 3;
        s.phase = c.phase;
        s.gain = 1.0f;
        float v = 0.0f;
        s.render(&v, 1);
        EXPECT_NEAR(v, c.value, 1e-6f) << c.phase;
    }
}

TEST(OscillatorFmSine, SilentBufferGivesThePlainSine) {
    OscillatorState s = makeOscillator(params(5, 0, 64, 96), 67.0f);
    std::array<float, 2048> out{};
    const uint32_t start = s.phase;
    s.render(out.data(), 2048);
    ASSERT_TRUE(allFinite(out.data(), 2048));
    for (uint32_t i = 0; i < 2048; ++i) {
        const double phi = fraction(start + i * s.increment);
        EXPECT_NEAR(out[i], 0.75 * std::sin(kTwoPiD * phi), 8e-6) << i;
    }
}

TEST(OscillatorFmSine, BufferShiftsThePhaseAndIsReplaced) {
    struct Case {
        float input;  // constant buffer value
        float ring;   // ring flag
        double scale; // expected output / g sin(2 pi phi)
    } cases[] = {
        {0.25f, 0, -1.0},                     // two cycles per unit: half a cycle later
        {0.5f, 0, 1.0},                       // a whole cycle: the buffer is replaced, not added to
        {-0.25f, 0, -1.0}, {0.25f, 1, -0.25}, // ring multiplies the modulated sine by the input
        {0.0f, 1, 0.0},                       // ring on a cleared buffer stays silent
    };
    for (const Case& c : cases) {
        OscillatorState s = makeOscillator(params(5, c.ring, 64), 55.0f);
        std::array<float, kBlock> out;
        out.fill(c.input);
        const uint32_t start = s.phase;
        s.render(out.data(), kBlock);
        ASSERT_TRUE(allFinite(out.data(), kBlock));
        for (uint32_t i = 0; i < kBlock; ++i) {
            const double phi = fraction(start + i * s.increment);
            EXPECT_NEAR(out[i], c.scale * std::sin(kTwoPiD * phi), 1e-5)
                << c.input << " " << c.ring << " " << i;
        }
        EXPECT_EQ(s.phase, start + kBlock * s.increment);
    }
}

// The signed noise value the generator yields after one step from `seed`.
double noiseValue(uint32_t seed) {
    return static_cast<double>(randomStep(seed) >> 9) * 0x1p-22 - 1.0;
}

TEST(OscillatorNoise, ReproducibleForAFixedSeedAndLeavesThePhase) {
    std::array<float, kBlock> a{}, b{};
    for (auto* out : {&a, &b}) {
        useFixedSeeds(1234u);
        OscillatorState s = makeOscillator(params(4, 0, 90));
        s.phase = 0xABCDEF00u;
        const uint32_t seed = s.seed;
        s.render(out->data(), kBlock);
        EXPECT_EQ(s.phase, 0xABCDEF00u);
        uint32_t expected = seed;
        for (int i = 0; i < kBlock; ++i) {
            expected = randomStep(expected);
        }
        EXPECT_EQ(s.seed, expected);
    }
    useVaryingSeeds();
    ASSERT_TRUE(allFinite(a.data(), kBlock));
    EXPECT_EQ(a, b);
}

TEST(OscillatorNoise, FirstSampleFromRest) {
    // From a cleared filter: low stays 0, high = n, band = k n, and the output is
    // g ((n + 0) d + k n).
    for (float color : {0.0f, 32.0f, 128.0f}) {
        OscillatorState s = makeOscillator(params(4, 0, color, 64));
        s.seed = 0x5EED5u;
        float v = 0.0f;
        s.render(&v, 1);
        const double n = noiseValue(0x5EED5u);
        const double k = 0.03125;
        const double d = 1.0 - std::sqrt(color / 128.0);
        EXPECT_NEAR(v, 0.5 * (n * d + k * n), 1e-7) << color;
        EXPECT_NEAR(s.noiseBand, k * n, 1e-8);
        EXPECT_EQ(s.noiseLow, 0.0f);
    }
}

TEST(OscillatorNoise, ColorZeroSplitsTheNoiseWithoutLoss) {
    // Undamped by color, the filter's high, low and band parts add up to the white
    // noise value n. In observable terms: out/g - bandAfter + bandBefore == n.
    OscillatorState s = makeOscillator(params(4, 0, 0, 128, 70, 10));
    s.seed = 42u; // a fixed stream keeps the statistics below reproducible
    double sumProducts = 0.0, sumSquares = 0.0, previous = 0.0;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t seed = s.seed;
        const float bandBefore = s.noiseBand;
        float v = 0.0f;
        s.render(&v, 1);
        ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(v - s.noiseBand + bandBefore, noiseValue(seed), 2e-6) << i;
        sumProducts += v * previous;
        sumSquares += v * v;
        previous = v;
    }
    // Close to white: neighbouring samples are nearly uncorrelated.
    EXPECT_LT(std::fabs(sumProducts / sumSquares), 0.1);
}

// Power of a signal at angular frequency w (radians per sample).
double powerAt(const std::vector<float>& x, double w) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * static_cast<double>(i));
        im += x[i] * std::sin(w * static_cast<double>(i));
    }
    return re * re + im * im;
}

TEST(OscillatorNoise, FullColorRingsAtTheTunedFrequency) {
    // Without damping the filter is a lossless resonator: its low and band states
    // rotate by w per sample with 2 cos w = 2 - k^2, k = 2^(10 (transpose / 128 - 1)),
    // and the output is the band state. The noise piles up at w and not beside it.
    for (float transpose : {64.0f, 88.0f}) {
        OscillatorState s = makeOscillator(params(4, 0, 128, 16, transpose));
        ASSERT_EQ(s.noiseDamp, 0.0f);
        s.seed = 0x2545F491u;
        const double k = std::exp2(10.0 * (transpose / 128.0 - 1.0));
        const double w = std::acos(1.0 - k * k / 2.0);
        std::vector<float> out(32768, 0.0f);
        s.render(out.data(), static_cast<int32_t>(out.size()));
        ASSERT_TRUE(allFinite(out.data(), static_cast<int32_t>(out.size())));
        const double peak = powerAt(out, w);
        EXPECT_GT(peak, 8.0 * powerAt(out, 0.9 * w)) << transpose;
        EXPECT_GT(peak, 8.0 * powerAt(out, 1.1 * w)) << transpose;
    }
}

// ---------------------------------------------------------------------------------
// Combination, dispatch and runs

TEST(OscillatorCombine, RingMultipliesAndPlainAdds) {
    for (int mode : {1, 2, 3, 4}) {
        OscillatorState alone = makeOscillator(params(mode, 0, 40, 100), 64.0f);
        alone.seed = 7u;
        OscillatorState added = alone;
        OscillatorState ringed = alone;
        ringed.ring = 1;
        OscillatorState cleared = ringed;
        std::array<float, kBlock> v{}, sum, product, silence{};
        sum.fill(0.375f);
        product.fill(-0.5f);
        alone.render(v.data(), kBlock);
        added.render(sum.data(), kBlock);
        ringed.render(product.data(), kBlock);
        cleared.render(silence.data(), kBlock);
        ASSERT_TRUE(allFinite(v.data(), kBlock));
        for (size_t i = 0; i < kBlock; ++i) {
            EXPECT_EQ(sum[i], 0.375f + v[i]) << mode << " " << i;
            EXPECT_EQ(product[i], -0.5f * v[i]) << mode << " " << i;
            EXPECT_EQ(silence[i], 0.0f) << mode << " " << i; // ring on a cleared buffer
        }
        EXPECT_EQ(ringed.phase, alone.phase);
        EXPECT_EQ(cleared.seed, alone.seed);
    }
}

TEST(OscillatorDispatch, SilentModesLeaveBufferAndPhase) {
    for (float mode : {0.0f, 6.0f, 7.0f, 8.0f, 14.0f, 15.0f}) {
        for (float ring : {0.0f, 1.0f}) {
            OscillatorState s = makeOscillator(params(mode, ring, 40));
            s.phase = 0x01020304u;
            std::array<float, kBlock> out;
            for (size_t i = 0; i < out.size(); ++i) {
                out[i] = static_cast<float>(i) - 60.5f;
            }
            const auto before = out;
            s.render(out.data(), kBlock);
            EXPECT_EQ(out, before) << mode;
            EXPECT_EQ(s.phase, 0x01020304u) << mode;
        }
    }
}

TEST(OscillatorDispatch, OnlyTheLowThreeModeBitsCount) {
    for (int mode = 1; mode <= 5; ++mode) {
        OscillatorState low = makeOscillator(params(mode, 2, 50), 70.0f); // ring 2: bit 0 clear
        low.seed = 3u;
        OscillatorState high = low;
        high.mode = mode + 8;
        std::array<float, kBlock> a{}, b{};
        low.render(a.data(), kBlock);
        high.render(b.data(), kBlock);
        EXPECT_EQ(a, b) << mode;
        EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](float v) { return v != 0.0f; }));
    }
}

// The waveforms that depend on their phase alone run several samples side by side;
// each sample must still be the width-1 waveform at its own phase, bit for bit, in
// every case of the corner and wrap logic, for whole and partial vectors, added or
// ring-modulated, and at increments too small for the period formulas.
TEST(OscillatorRun, EverySampleIsTheOneSampleWaveAtItsPhase) {
    using isa_base::PulseWave;
    using isa_base::SineWave;
    using isa_base::TriSawWave;
    std::mt19937 random(20261213u);
    const uint32_t increments[] = {0u, 300u, 511u, 512u, 0x00123456u, 0x0F000000u, 0x7FFFFFFFu, 0xC0000000u};
    const uint32_t corners[] = {0u, 100u, 0x40000000u, 0x80000000u, 0xFFFFF000u};
    for (int mode : {1, 2, 3}) {
        for (uint32_t increment : increments) {
            for (uint32_t corner : corners) {
                for (int ring : {0, 1}) {
                    OscillatorState s{};
                    s.mode = mode;
                    s.ring = ring;
                    s.phase = static_cast<uint32_t>(random());
                    s.increment = increment;
                    s.corner = corner;
                    s.gain = 0.75f;
                    const TriSawWave<float> triSaw(increment, corner, s.gain);
                    const PulseWave<float> pulse(increment, corner, s.gain);
                    const SineWave<float> sine{s.gain};
                    std::vector<float> buffer(kBlock + 8), expected(kBlock + 8);
                    for (size_t i = 0; i < buffer.size(); ++i) {
                        buffer[i] = expected[i] = static_cast<float>(i % 7) * 0.25f - 0.5f;
                    }
                    // Runs of every length up to a vector and a half, then the rest.
                    int32_t at = 0;
                    for (int32_t count : {1, 2, 3, 4, 5, 6, 7, kBlock - 28}) {
                        uint32_t phase = s.phase;
                        s.render(buffer.data() + at, count);
                        for (int32_t i = at; i < at + count; ++i, phase += increment) {
                            float v;
                            if (mode == 3) {
                                v = sine.sample(phase);
                            } else if (mode == 1) {
                                v = triSaw.f == 0.0f ? triSaw.pointSample(phase)
                                                     : triSaw.sample(phase - increment, phase, true);
                            } else {
                                v = pulse.f == 0.0f ? pulse.pointSample(phase)
                                                    : pulse.sample(phase - increment, phase, true);
                            }
                            expected[i] = ring != 0 ? expected[i] * v : expected[i] + v;
                        }
                        EXPECT_EQ(s.phase, phase);
                        at += count;
                    }
                    ASSERT_EQ(at, kBlock);
                    for (size_t i = 0; i < buffer.size(); ++i) {
                        ASSERT_EQ(std::bit_cast<uint32_t>(buffer[i]), std::bit_cast<uint32_t>(expected[i]))
                            << "mode " << mode << " increment " << increment << " corner " << corner << " ring "
                            << ring << " sample " << i;
                    }
                }
            }
        }
    }
}

TEST(OscillatorRun, SplitRunsEqualOneRunAndStayInBounds) {
    for (int mode = 1; mode <= 5; ++mode) {
        OscillatorState whole = makeOscillator(params(mode, 0, 20, 90), 81.0f);
        whole.seed = 11u;
        OscillatorState split = whole;
        std::array<float, kBlock + 4> a{}, b{};
        a.fill(0.125f);
        b.fill(0.125f);
        whole.render(a.data(), kBlock);
        split.render(b.data(), 37);
        split.render(b.data() + 37, kBlock - 37);
        ASSERT_TRUE(allFinite(a.data(), kBlock));
        EXPECT_EQ(a, b) << mode;
        for (size_t i = kBlock; i < a.size(); ++i) {
            EXPECT_EQ(a[i], 0.125f) << mode; // nothing written past the run
        }
        EXPECT_EQ(whole.phase, split.phase);
        EXPECT_EQ(whole.seed, split.seed);
    }
}

} // namespace
} // namespace minnow

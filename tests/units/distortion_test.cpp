// Distortion against its stated transfer curves, quantiser bit patterns, hold counts
// and filter hand-off, in mono and interleaved stereo.
#include "synth/units/distortion.h"
#include "synth/units/filter.h"
#include "synth/units/numerics.h"
#include "synth/units/reference_loops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace minnow {
namespace {

constexpr float k16 = 32768.0f;
constexpr double kPi = 3.141592653589793;

void expectAllFinite(const float* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(data[i])) << "sample " << i << " is " << data[i];
    }
}

// A record as the engine hands it over: zero-filled, then init and set.
DistortionState makeDistortion(float mode, float drive, float amount, float bias) {
    DistortionState s;
    std::memset(&s, 0, sizeof s);
    s.init();
    s.set({mode, drive, amount, bias});
    return s;
}

float shapeOne(DistortionState& s, float x) {
    float y = 0.0f;
    s.renderMono(&x, &y, 1);
    return y;
}

bool sameBits(const DistortionState& a, const DistortionState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<float> testSignal(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i);
        v[i] = 0.8f * std::sin(0.07f * t) + 0.3f * std::sin(1.3f * t);
    }
    return v;
}

TEST(Distortion, InitClearsHoldStateAndFilters) {
    DistortionState s;
    std::memset(&s, 0xA5, sizeof s);
    s.init();
    EXPECT_EQ(s.holdCount, 0u);
    EXPECT_EQ(s.heldLeft, 0.0f);
    EXPECT_EQ(s.heldRight, 0.0f);
    for (const FilterState* f : {&s.filterA, &s.filterB}) {
        EXPECT_EQ(f->low, 0.0f);
        EXPECT_EQ(f->band, 0.0f);
        EXPECT_EQ(f->stride, 1);
    }
}

TEST(Distortion, DriveSetsTheGainInSixteenthsOfAnOctave) {
    struct Case {
        float drive;
        float gain;
    } cases[] = {{0.0f, 0.25f}, {16.0f, 0.5f}, {32.0f, 1.0f}, {48.0f, 2.0f}, {127.0f, 61.28661f}};
    for (float mode : {0.0f, 1.0f, 4.0f, 7.0f}) {
        for (const Case& c : cases) {
            EXPECT_NEAR(makeDistortion(mode, c.drive, 64.0f, 64.0f).gain, c.gain, c.gain * 1e-5f)
                << "mode " << mode << " drive " << c.drive;
        }
    }
}

// atan(x gain) / atan(gain) is 1 at x = 1 whatever the gain; the rational arctangent
// is within 1.5e-5 of the true one, scaled by the level.
TEST(Distortion, ArctanMapsUnitInputToTheAmountWhateverTheDrive) {
    for (float drive : {0.0f, 20.0f, 32.0f, 64.0f, 127.0f}) {
        for (float amount : {32.0f, 100.0f, 128.0f}) {
            DistortionState s = makeDistortion(1.0f, drive, amount, 64.0f);
            const float tolerance = 1.6e-5f * s.level + 1e-6f;
            const float up = shapeOne(s, 1.0f);
            EXPECT_NEAR(up, amount / 128.0f, tolerance) << drive << " " << amount;
            EXPECT_EQ(shapeOne(s, -1.0f), -up);
            // Large inputs saturate at (pi / 2) * level.
            EXPECT_NEAR(shapeOne(s, 1e6f), kPi / 2.0 * s.level, tolerance + 1e-5f * s.level);
            EXPECT_NEAR(shapeOne(s, -1e6f), -kPi / 2.0 * s.level, tolerance + 1e-5f * s.level);
        }
    }
}

TEST(Distortion, ArctanBiasOffsetsTheInput) {
    // Bias 96 at drive 32 adds (96 - 64) / 128 * 2 = 0.5 before the curve, so silence
    // comes out at atan(0.5) / atan(1) of the level.
    DistortionState s = makeDistortion(1.0f, 32.0f, 128.0f, 96.0f);
    EXPECT_EQ(s.offset, 0.5f);
    EXPECT_NEAR(shapeOne(s, 0.0f), std::atan(0.5) / std::atan(1.0), 3e-5);
    // The offset scales with the gain, so it shifts the same point of the input.
    DistortionState driven = makeDistortion(1.0f, 48.0f, 128.0f, 96.0f);
    EXPECT_EQ(driven.offset, 1.0f);
}

TEST(Distortion, ClipAtUnityIsAPlainClip) {
    DistortionState s = makeDistortion(2.0f, 32.0f, 128.0f, 64.0f);
    struct Case {
        float in;
        float out;
    } cases[] = {{-3.0f, -1.0f},   {-1.0f, -1.0f}, {-0.5f, -0.5f}, {0.0f, 0.0f},  {0.25f, 0.25f},
                 {0.999f, 0.999f}, {1.0f, 1.0f},   {2.0f, 1.0f},   {1e30f, 1.0f}, {-1e30f, -1.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(shapeOne(s, c.in), c.out) << c.in;
    }
}

TEST(Distortion, ClipAppliesGainOffsetAndLevel) {
    // Drive 48: gain 2; bias 80: offset 16/128 * 2 * 2 = 0.5; amount 64: level 0.5.
    DistortionState s = makeDistortion(2.0f, 48.0f, 64.0f, 80.0f);
    EXPECT_FLOAT_EQ(shapeOne(s, 0.1f), 0.35f);
    EXPECT_EQ(shapeOne(s, 1.0f), 0.5f);
    EXPECT_EQ(shapeOne(s, -1.0f), -0.5f);
    EXPECT_EQ(shapeOne(s, -0.25f), 0.0f);
}

TEST(Distortion, CrushQuantisesTo16BitSteps) {
    struct Case {
        float amount, bias, in, out;
    } cases[] = {
        // Amount 0: plain 16-bit rounding, ties to even, clamped symmetric.
        {0.0f, 0.0f, 0.0f, 0.0f},
        {0.0f, 0.0f, 0.5f, 0.5f},
        {0.0f, 0.0f, 0.1f, 3277.0f / k16},
        {0.0f, 0.0f, 1.0f / 65536.0f, 0.0f},
        {0.0f, 0.0f, 3.0f / 65536.0f, 2.0f / k16},
        {0.0f, 0.0f, -3.0f / 65536.0f, -2.0f / k16},
        {0.0f, 0.0f, 1.0f, 32767.0f / k16},
        {0.0f, 0.0f, -1.0f, -32767.0f / k16},
        {0.0f, 0.0f, 5.0f, 32767.0f / k16},
        // Amount 1: steps of 257 units.
        {1.0f, 0.0f, 0.5f, 16448.0f / k16}, // 0.5 * 32768 / 257 = 63.75 -> 64 steps
        {1.0f, 0.0f, 0.01f, 257.0f / k16},  // 1.27 -> 1 step
        {1.0f, 0.0f, 1.0f, 32767.0f / k16}, // 128 steps = 32896, clamped
        // Bias flips bits from bit 9 up: silence becomes the pattern itself.
        {0.0f, 1.0f, 0.0f, 512.0f / k16},
        {0.0f, 64.0f, 0.0f, 1.0f},
        {0.0f, 127.0f, 0.0f, 65024.0f / k16},
        {0.0f, 0.4f, 0.0f, 0.0f},             // rounds to no pattern
        {0.0f, 1.0f, -1.0f, -32255.0f / k16}, // 0xFFFF8001 ^ 0x200 = 0xFFFF8201
        {0.0f, 1.0f, 512.0f / k16, 0.0f},
    };
    for (const Case& c : cases) {
        DistortionState s = makeDistortion(3.0f, 32.0f, c.amount, c.bias);
        EXPECT_EQ(shapeOne(s, c.in), c.out)
            << "amount " << c.amount << " bias " << c.bias << " in " << c.in;
    }
}

TEST(Distortion, CrushSetDerivesStepScaleAndMask) {
    const DistortionState s = makeDistortion(3.0f, 48.0f, 10.0f, 3.0f);
    EXPECT_EQ(s.crushStep, 2561);
    EXPECT_FLOAT_EQ(s.crushScale, 32768.0f / 2561.0f * 2.0f);
    EXPECT_EQ(s.xorMask, 3 << 9);
}

// The product of the rounded input and the step is a 32-bit integer product: once it
// passes 2^31 it wraps negative, as the integer unit does, and then clamps.
TEST(Distortion, CrushProductWrapsLikeA32BitMultiply) {
    DistortionState s = makeDistortion(3.0f, 32.0f, 128.0f, 0.0f); // step 32769
    ASSERT_EQ(s.crushStep, 32769);
    // 65539 * 32768 / 32769 rounds to 65537; 65537 * 32769 = 2^31 + 98305.
    EXPECT_EQ(shapeOne(s, 65539.0f), -32767.0f / k16);
    // Out of the integer range the conversion gives -2^31, which times an odd step
    // is -2^31 again.
    EXPECT_EQ(shapeOne(s, 1e10f), -32767.0f / k16);
    EXPECT_EQ(shapeOne(s, NAN), -32767.0f / k16);
    // Just below the wrap the clamp applies as usual.
    EXPECT_EQ(shapeOne(s, 60000.0f), 32767.0f / k16);
}

// Amount 0 steps 2^22 per frame: a carry every 1024 frames exactly, the first at the
// 1024th frame (index 1023), which takes that frame's input.
TEST(Distortion, DecimateAtAmountZeroHoldsFor1024Frames) {
    DistortionState s = makeDistortion(4.0f, 32.0f, 0.0f, 0.0f);
    EXPECT_EQ(s.holdStep, 1u << 22);
    constexpr int kFrames = 4096;
    std::vector<float> in(kFrames), out(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        in[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    }
    for (int done = 0; done < kFrames; done += 128) { // block by block
        s.renderMono(in.data() + done, out.data() + done, 128);
        s.set({4.0f, 32.0f, 0.0f, 0.0f});
    }
    for (int i = 0; i < kFrames; ++i) {
        const int held = (i + 1) / 1024 * 1024; // input of the last carry, 0 before
        ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<float>(held)) << i;
    }
}

// The hold step is a cycle fraction of the single-precision curve, converted as every
// other cycle fraction is: 2 * round(expCurve10(amount / 128) * 2^31), modulo 2^32.
TEST(Distortion, DecimateHoldStepIsTheSinglePrecisionCycleFraction) {
    for (int amount = 0; amount <= 128; ++amount) {
        DistortionState s = makeDistortion(4.0f, 32.0f, static_cast<float>(amount), 0.0f);
        const float curve = expCurve10(static_cast<float>(amount) * 0.0078125f);
        EXPECT_EQ(s.holdStep, static_cast<uint32_t>(toInt(curve * 2147483648.0f)) << 1) << amount;
    }
    // Where the curve is a power of two the step is exact.
    EXPECT_EQ(makeDistortion(4.0f, 0.0f, 0.0f, 0.0f).holdStep, 1u << 22);   // 2^-10
    EXPECT_EQ(makeDistortion(4.0f, 0.0f, 64.0f, 0.0f).holdStep, 1u << 27);  // 2^-5
}

TEST(Distortion, DecimateHoldRateFollowsAmount) {
    // Amount 127 steps 0.9473 of a cycle: 947 carries in 1000 frames.
    DistortionState s = makeDistortion(4.0f, 32.0f, 127.0f, 0.0f);
    EXPECT_NEAR(static_cast<double>(s.holdStep), 0.94728798 * 4294967296.0, 256.0);
    std::vector<float> in(1000), out(1000);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<float>(i + 1);
    }
    s.renderMono(in.data(), out.data(), 1000);
    int changes = 0;
    float previous = 0.0f;
    for (float y : out) {
        changes += (y != previous) ? 1 : 0;
        previous = y;
    }
    EXPECT_EQ(changes, 947);

    // Amount 128 steps 0: whatever was held stays for good.
    DistortionState frozen = makeDistortion(4.0f, 32.0f, 64.0f, 0.0f);
    std::vector<float> ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i + 1);
    }
    std::vector<float> first(200);
    frozen.renderMono(ramp.data(), first.data(), 200); // 2^27 per frame: carries at 31, 63...
    const float held = first.back();
    EXPECT_EQ(held, 192.0f);
    frozen.set({4.0f, 32.0f, 128.0f, 0.0f});
    EXPECT_EQ(frozen.holdStep, 0u);
    std::vector<float> later(200);
    for (int block = 0; block < 50; ++block) {
        frozen.renderMono(ramp.data(), later.data(), 200);
        for (float y : later) {
            ASSERT_EQ(y, held);
        }
    }
}

TEST(Distortion, StereoDecimateTakesBothSidesFromOneFrame) {
    DistortionState s = makeDistortion(4.0f, 32.0f, 90.0f, 0.0f);
    constexpr int kFrames = 500;
    std::vector<float> buffer(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        buffer[static_cast<size_t>(2 * i)] = static_cast<float>(i + 1);
        buffer[static_cast<size_t>(2 * i + 1)] = -static_cast<float>(i + 1);
    }
    s.renderStereo(buffer.data(), buffer.data(), kFrames);
    int changes = 0;
    float previous = 0.0f;
    for (int i = 0; i < kFrames; ++i) {
        const float left = buffer[static_cast<size_t>(2 * i)];
        const float right = buffer[static_cast<size_t>(2 * i + 1)];
        ASSERT_EQ(right, -left) << i;
        ASSERT_LE(left, static_cast<float>(i + 1)) << i; // never from a later frame
        changes += (left != previous) ? 1 : 0;
        previous = left;
    }
    // Amount 90 steps 2^-2.97 of a cycle: one carry per 7.8 frames.
    EXPECT_NEAR(changes, kFrames * std::exp2(10.0 * (90.0 / 128.0 - 1.0)), 1.0);
    EXPECT_EQ(s.heldLeft, -s.heldRight);
}

TEST(Distortion, FilterModesRunTheFilterAndIgnoreDrive) {
    const std::vector<float> in = testSignal(256);
    for (int mode = 5; mode <= 9; ++mode) {
        DistortionState soft = makeDistortion(static_cast<float>(mode), 0.0f, 70.0f, 90.0f);
        DistortionState hard = makeDistortion(static_cast<float>(mode), 127.0f, 70.0f, 90.0f);
        FilterState plain;
        std::memset(&plain, 0, sizeof plain);
        plain.init();
        plain.set({static_cast<float>(mode - 4), 70.0f, 90.0f});

        std::vector<float> a(in.size()), b(in.size()), c(in.size());
        soft.renderMono(in.data(), a.data(), static_cast<int32_t>(in.size()));
        hard.renderMono(in.data(), b.data(), static_cast<int32_t>(in.size()));
        plain.render(in.data(), c.data(), static_cast<int32_t>(in.size()));
        expectAllFinite(a.data(), a.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0) << mode;
        EXPECT_EQ(std::memcmp(a.data(), c.data(), sizeof(float) * a.size()), 0) << mode;
        EXPECT_EQ(soft.filterB.mode, mode - 4); // both filters are set alike
        EXPECT_EQ(soft.filterB.freqCoef, plain.freqCoef);
        EXPECT_EQ(soft.filterA.stride, 1); // mono runs never change the stride
    }
}

TEST(Distortion, StereoFilterModesFilterEachSideOnItsOwn) {
    constexpr int kFrames = 128;
    const std::vector<float> left = testSignal(kFrames);
    for (int mode = 5; mode <= 9; ++mode) {
        DistortionState s = makeDistortion(static_cast<float>(mode), 32.0f, 80.0f, 60.0f);
        std::vector<float> buffer(2 * kFrames, 0.0f); // right side silent
        for (int i = 0; i < kFrames; ++i) {
            buffer[static_cast<size_t>(2 * i)] = left[static_cast<size_t>(i)];
        }
        s.renderStereo(buffer.data(), buffer.data(), kFrames);
        EXPECT_EQ(s.filterA.stride, 2);
        EXPECT_EQ(s.filterB.stride, 2);

        FilterState plain;
        std::memset(&plain, 0, sizeof plain);
        plain.init();
        plain.set({static_cast<float>(mode - 4), 80.0f, 60.0f});
        std::vector<float> expected(kFrames);
        plain.render(left.data(), expected.data(), kFrames);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(buffer[static_cast<size_t>(2 * i)], expected[static_cast<size_t>(i)]) << i;
            ASSERT_EQ(buffer[static_cast<size_t>(2 * i + 1)], 0.0f) << i; // nothing leaks
        }
        EXPECT_EQ(s.filterB.low, 0.0f);
        EXPECT_EQ(s.filterB.band, 0.0f);
    }
}

TEST(Distortion, StereoSampleModesTreatBothSidesAlike) {
    constexpr int kFrames = 100;
    const std::vector<float> in = testSignal(2 * kFrames);
    struct Case {
        float mode, drive, amount, bias;
    } cases[] = {{0.0f, 50.0f, 64.0f, 64.0f},
                 {1.0f, 70.0f, 100.0f, 70.0f},
                 {2.0f, 60.0f, 110.0f, 40.0f},
                 {3.0f, 40.0f, 3.0f, 5.0f}};
    for (const Case& c : cases) {
        DistortionState stereo = makeDistortion(c.mode, c.drive, c.amount, c.bias);
        DistortionState mono = stereo;
        std::vector<float> a(in.size()), b(in.size());
        stereo.renderStereo(in.data(), a.data(), kFrames);
        mono.renderMono(in.data(), b.data(), 2 * kFrames);
        expectAllFinite(a.data(), a.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0) << c.mode;
        EXPECT_TRUE(sameBits(stereo, mono));
    }
}

TEST(Distortion, ModesWithoutABehaviourActAsOff) {
    const std::vector<float> in = testSignal(64);
    for (float mode : {0.0f, 10.0f, 11.0f, 64.0f, 127.0f, 128.0f}) {
        // Start from a record carrying values of other modes, which must survive.
        DistortionState s = makeDistortion(2.0f, 60.0f, 100.0f, 30.0f);
        s.set({4.0f, 60.0f, 100.0f, 30.0f});
        s.holdCount = 12345u;
        s.heldLeft = 0.5f;
        s.filterA.low = 0.25f;
        DistortionState expected = s;
        s.set({mode, 60.0f, 100.0f, 30.0f});
        expected.mode = s.mode;
        EXPECT_TRUE(sameBits(s, expected)) << mode; // only mode (and gain) change
        const DistortionState before = s;

        std::vector<float> buffer = in;
        s.renderMono(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
        EXPECT_EQ(std::memcmp(buffer.data(), in.data(), sizeof(float) * in.size()), 0) << mode;
        s.renderStereo(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size() / 2));
        EXPECT_EQ(std::memcmp(buffer.data(), in.data(), sizeof(float) * in.size()), 0) << mode;

        std::vector<float> copy(in.size(), 9.0f);
        s.renderMono(in.data(), copy.data(), static_cast<int32_t>(in.size()));
        EXPECT_EQ(std::memcmp(copy.data(), in.data(), sizeof(float) * in.size()), 0) << mode;
        std::fill(copy.begin(), copy.end(), 9.0f);
        s.renderStereo(in.data(), copy.data(), static_cast<int32_t>(in.size() / 2));
        EXPECT_EQ(std::memcmp(copy.data(), in.data(), sizeof(float) * in.size()), 0) << mode;
        EXPECT_TRUE(sameBits(s, before)) << mode;
    }
}

TEST(Distortion, SetKeepsFieldsOfOtherModes) {
    DistortionState s = makeDistortion(2.0f, 40.0f, 90.0f, 70.0f); // Clip
    const float level = s.level;
    const float offset = s.offset;
    s.set({3.0f, 40.0f, 5.0f, 2.0f});  // Crush
    s.set({4.0f, 40.0f, 50.0f, 2.0f}); // Decimate
    EXPECT_EQ(s.level, level);
    EXPECT_EQ(s.offset, offset);
    EXPECT_EQ(s.crushStep, 1281);
    EXPECT_EQ(s.xorMask, 2 << 9);
    EXPECT_EQ(s.filterA.stride, 1);
    EXPECT_EQ(s.filterA.low, 0.0f);
}

TEST(Distortion, BlockSplitsGiveTheSameSound) {
    const std::vector<float> in = testSignal(600);
    for (int mode = 0; mode <= 9; ++mode) {
        const DistortionParams p{static_cast<float>(mode), 45.0f, 100.0f, 40.0f};
        DistortionState whole = makeDistortion(p.mode, p.drive, p.amount, p.bias);
        DistortionState split = whole;
        std::vector<float> a(in.size()), b(in.size());
        whole.renderStereo(in.data(), a.data(), 300);
        int done = 0;
        for (int frames : {1, 127, 128, 44}) {
            split.renderStereo(in.data() + 2 * done, b.data() + 2 * done, frames);
            split.set(p);
            done += frames;
        }
        ASSERT_EQ(done, 300);
        expectAllFinite(b.data(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0) << mode;
    }
}

// In the filter modes a channel strip's distortion runs both sides' filters at once;
// the side-after-side loop is the reference. Every filter mode, random settings and
// signals of every size, in place and not: the same bits, state included.
TEST(Distortion, PairedStereoFiltersGiveTheBitsOfTheSideLoop) {
    std::mt19937 rng(17);
    std::vector<float> in, outA, outB;
    for (int round = 0; round < 300; ++round) {
        const float mode = static_cast<float>(5 + rng() % 5);
        const float amount = static_cast<float>(rng() % 129);
        const float bias = static_cast<float>(rng() % 129);
        DistortionState a = makeDistortion(mode, 32, amount, bias);
        a.filterA.low = static_cast<float>(rng() % 100) * 0.01f;
        a.filterB.band = -static_cast<float>(rng() % 100) * 0.01f;
        DistortionState b = a;
        const int32_t frames = 1 + static_cast<int32_t>(rng() % 280);
        const float scale = std::ldexp(1.0f, static_cast<int>(rng() % 150) - 140);
        in.resize(2 * static_cast<size_t>(frames));
        for (float& v : in) {
            v = (static_cast<float>(rng() % 2001) - 1000.0f) * scale;
        }
        outA = in;
        outB = in;
        const bool inPlace = rng() % 2 == 0;
        referenceLoops = true;
        a.renderStereo(inPlace ? outA.data() : in.data(), outA.data(), frames);
        referenceLoops = false;
        b.renderStereo(inPlace ? outB.data() : in.data(), outB.data(), frames);
        ASSERT_EQ(std::memcmp(outA.data(), outB.data(), sizeof(float) * outA.size()), 0) << "round " << round;
        ASSERT_TRUE(sameBits(a, b)) << "round " << round;
    }
}

} // namespace
} // namespace minnow

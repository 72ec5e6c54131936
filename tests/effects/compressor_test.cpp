// Compressor against its static curve and timing: mode word, lookahead delays, detector
// levels, gain smoothing, make-up gain, resets and the NaN guard.
#include "synth/effects/compressor.h"
#include "synth/units/reference_loops.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace minnow {
namespace {

constexpr int32_t kBlock = 128;

// The engine's scratch: two back-to-back mono buffers of 280 floats.
float gScratch[2 * 280];

std::unique_ptr<CompressorState> makeCompressor() {
    auto c = std::make_unique<CompressorState>();
    std::memset(static_cast<void*>(c.get()), 0, sizeof(CompressorState));
    c->init();
    return c;
}

struct Settings {
    float mode = 1, stereo = 1, autoGain = 0, lookahead = 0, threshold = 64, ratio = 0, attack = 0,
          release = 0, outputGain = 64;
    CompressorParams params() const {
        return {mode, stereo, autoGain, lookahead, threshold, ratio, attack, release, outputGain};
    }
};

void run(CompressorState& c, std::vector<float>& stereo) {
    const int32_t frames = static_cast<int32_t>(stereo.size() / 2);
    for (int32_t i = 0; i < frames; i += kBlock) {
        c.render(stereo.data() + 2 * i, std::min(kBlock, frames - i), gScratch);
    }
}

void expectFinite(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_TRUE(std::isfinite(v[i])) << "sample " << i;
    }
}

TEST(Compressor, ModeWordAndOffSwitch) {
    struct Case {
        float mode, stereo;
        int32_t word;
    } cases[] = {{0, 0, 5}, {0, 1, 7}, {1, 0, 0}, {2, 0, 1}, {1, 1, 2},
                 {2, 1, 3}, {3, 0, 0}, {4, 0, 1}, {1, 2, 4}, {1.4f, 0.6f, 2}};
    for (const Case& c : cases) {
        auto comp = makeCompressor();
        EXPECT_EQ(comp->modeWord, 2);
        Settings s;
        s.mode = c.mode;
        s.stereo = c.stereo;
        comp->set(s.params());
        EXPECT_EQ(comp->modeWord, c.word) << c.mode << " " << c.stereo;
        EXPECT_EQ(comp->lastMode, c.word);
        if ((c.word & 4) != 0) {
            std::vector<float> buf(2 * kBlock);
            for (size_t i = 0; i < buf.size(); ++i) {
                buf[i] = std::sin(0.2f * static_cast<float>(i)) * 4.0f;
            }
            const std::vector<float> copy = buf;
            run(*comp, buf);
            EXPECT_EQ(0, std::memcmp(buf.data(), copy.data(), buf.size() * sizeof(float)));
            EXPECT_EQ(comp->lookaheadPos, 0);
        }
    }
}

TEST(Compressor, ParameterConversions) {
    auto comp = makeCompressor();
    struct Case {
        float threshold, attack, release, outputGain, autoGain;
        float invThreshold, attackCoef, releaseCoef, outputScale;
    } cases[] = {
        {0, 0, 0, 64, 0, 128.0f, 1.0f, 1.0f, 1.0f / 128.0f},
        {64, 128, 128, 80, 0, 4.0f, 1.0f / 4096.0f, 1.0f / 65536.0f, 0.5f},
        {128, 64, 64, 48, 1, 0.125f, 1.0f / 64.0f, 1.0f / 256.0f, 0.5f},
        {64, 32, 0, 96, 1, 4.0f, 0.125f, 1.0f, 4.0f},
    };
    for (const Case& c : cases) {
        Settings s;
        s.threshold = c.threshold;
        s.attack = c.attack;
        s.release = c.release;
        s.outputGain = c.outputGain;
        s.autoGain = c.autoGain;
        s.ratio = 96;
        comp->set(s.params());
        EXPECT_FLOAT_EQ(comp->invThreshold, c.invThreshold);
        EXPECT_FLOAT_EQ(comp->attackCoef, c.attackCoef);
        EXPECT_FLOAT_EQ(comp->releaseCoef, c.releaseCoef);
        EXPECT_FLOAT_EQ(comp->outputScale, c.outputScale);
        EXPECT_EQ(comp->ratioFactor, 0.75f);
    }
}

TEST(Compressor, LookaheadDelaysTheSignalPath) {
    // lookaheadLen = round(ms * 44.1); the path is one sample longer. Values above 129 ms
    // are clamped to the ring (5,700 frames).
    struct Case {
        float lookahead;
        int32_t delay;
    } cases[] = {{0, 1}, {10, 442}, {128, 5646}, {129, 5690}, {130, 5700}, {255, 5700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookahead);
        auto comp = makeCompressor();
        Settings s;
        s.lookahead = c.lookahead;
        comp->set(s.params());
        EXPECT_EQ(comp->lookaheadLen, c.delay - 1);
        const int32_t frames = 2 * kLookaheadFrames + 300;
        std::vector<float> buf(2 * frames, 0.0f);
        buf[2 * 7] = 0.5f;
        buf[2 * 7 + 1] = -0.25f;
        run(*comp, buf);
        for (int32_t n = 0; n < frames; ++n) {
            const bool hit = n == 7 + c.delay;
            ASSERT_EQ(buf[2 * n], hit ? 0.5f : 0.0f) << n;
            ASSERT_EQ(buf[2 * n + 1], hit ? -0.25f : 0.0f) << n;
        }
        // Peak mode never writes the RMS window, which lies right after the ring: it stays
        // clear only if no ring write ran past the end.
        for (float v : comp->rmsWindow) {
            ASSERT_EQ(v, 0.0f);
        }
    }
}

TEST(Compressor, RatioZeroIsUnityTimesOutputAndMakeUpGain) {
    struct Case {
        float threshold, autoGain, outputGain;
        float gain;
    } cases[] = {{64, 0, 64, 1.0f},
                 {0, 0, 80, 2.0f},
                 {64, 1, 64, 4.0f},
                 {128, 1, 48, 0.0625f},
                 {96, 1, 64, 0.70710678f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        auto comp = makeCompressor();
        Settings s;
        s.threshold = c.threshold;
        s.autoGain = c.autoGain;
        s.outputGain = c.outputGain;
        s.lookahead = 1; // 44 slots: delay 45
        s.attack = 100;
        s.release = 100;
        comp->set(s.params());
        constexpr int32_t kFrames = 4000;
        std::vector<float> in(2 * kFrames);
        for (int32_t n = 0; n < kFrames; ++n) {
            in[2 * n] = 3.0f * std::sin(0.05f * n);
            in[2 * n + 1] = 2.0f * std::cos(0.07f * n);
        }
        std::vector<float> buf = in;
        run(*comp, buf);
        expectFinite(buf);
        for (int32_t n = 45; n < kFrames; ++n) {
            ASSERT_NEAR(buf[2 * n], in[2 * (n - 45)] * c.gain, 3e-6f * c.gain * 3.0f) << n;
            ASSERT_NEAR(buf[2 * n + 1], in[2 * (n - 45) + 1] * c.gain, 3e-6f * c.gain * 2.0f) << n;
        }
        EXPECT_EQ(comp->smoothGain[0], 1.0f);
        EXPECT_EQ(comp->smoothGain[1], 1.0f);
    }
}

TEST(Compressor, StaticCurveForSteadyLevels) {
    // Threshold 64: G = 0.25. Above it the output level is level / (1 + r (level - 1))
    // relative to G; below it the signal passes unchanged. Peak and RMS of a constant agree.
    struct Case {
        float mode, input, ratio;
        float output;
    } cases[] = {
        {1, 1.0f, 128, 0.25f}, {1, 1.0f, 64, 0.4f},    {1, 0.5f, 128, 0.25f},
        {1, 0.2f, 128, 0.2f},  {1, 0.25f, 128, 0.25f}, {1, 2.0f, 32, 2.0f / 2.75f},
        {2, 1.0f, 128, 0.25f}, {2, 1.0f, 64, 0.4f},    {2, 0.1f, 128, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.input << " " << c.ratio);
        const double level = c.input / 0.25;
        const double expectDb =
            level < 1.0 ? 0.0 : 20.0 * std::log10(1.0 / (1.0 + c.ratio / 128.0 * (level - 1.0)));
        auto comp = makeCompressor();
        Settings s;
        s.mode = c.mode;
        s.stereo = 0;
        s.ratio = c.ratio;
        comp->set(s.params());
        constexpr int32_t kFrames = kRmsWindow + 2 * kBlock;
        std::vector<float> buf(2 * kFrames, c.input);
        run(*comp, buf);
        expectFinite(buf);
        const float out = buf[2 * kFrames - 2];
        EXPECT_NEAR(out, c.output, 2e-6f);
        EXPECT_NEAR(20.0 * std::log10(out / c.input), expectDb, 1e-4);
        EXPECT_EQ(buf[2 * kFrames - 1], out);
    }
}

TEST(Compressor, RmsDetectorMeasuresTheWindow) {
    // A sine of amplitude 1 has an RMS of 1/sqrt(2) over whole periods (64 samples here,
    // 128 periods per window): at G = 0.25 the level is 2.83 and ratio 128 holds it at G.
    for (float stereo : {0.0f, 1.0f}) {
        auto comp = makeCompressor();
        Settings s;
        s.mode = 2;
        s.stereo = stereo;
        s.ratio = 128;
        comp->set(s.params());
        constexpr int32_t kFrames = 3 * kRmsWindow;
        std::vector<float> buf(2 * kFrames);
        for (int32_t n = 0; n < kFrames; ++n) {
            buf[2 * n] = buf[2 * n + 1] = static_cast<float>(std::sin(2.0 * std::numbers::pi * n / 64.0));
        }
        run(*comp, buf);
        expectFinite(buf);
        const double expected = 0.25 / std::sqrt(0.5);
        EXPECT_NEAR(comp->smoothGain[0], expected, 1e-4) << stereo;
        EXPECT_NEAR(comp->smoothGain[1], expected, 1e-4) << stereo;
        EXPECT_NEAR(gScratch[kBlock - 1], std::sqrt(0.5) / 0.25, 1e-4);
    }
}

TEST(Compressor, LinkedAndIndependentSides) {
    // A loud left side and a silent right side: linked modes reduce both sides alike from
    // the mid signal; independent modes leave the right side's gain at 1.
    struct Case {
        float mode, stereo;
        bool linked;
    } cases[] = {{1, 0, true}, {2, 0, true}, {1, 1, false}, {2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.stereo);
        auto comp = makeCompressor();
        Settings s;
        s.mode = c.mode;
        s.stereo = c.stereo;
        s.ratio = 128;
        comp->set(s.params());
        std::vector<float> buf(2 * 4 * kBlock, 0.0f);
        for (int32_t n = 0; n < 4 * kBlock; ++n) {
            buf[2 * n] = 4.0f;
        }
        run(*comp, buf);
        EXPECT_LT(comp->smoothGain[0], 1.0f);
        if (c.linked) {
            EXPECT_EQ(comp->smoothGain[0], comp->smoothGain[1]);
        } else {
            EXPECT_EQ(comp->smoothGain[1], 1.0f);
        }
        for (int32_t n = 0; n < 4 * kBlock; ++n) {
            ASSERT_EQ(buf[2 * n + 1], 0.0f);
        }
    }
}

TEST(Compressor, AttackAndReleaseSmoothing) {
    // From gain 1, a steady level with target t approaches it as t + (1 - t) (1 - a)^n;
    // afterwards silence returns it as 1 - (1 - t) (1 - r)^n.
    auto comp = makeCompressor();
    Settings s;
    s.ratio = 128;
    s.attack = 32;  // 2^-3
    s.release = 48; // 2^-6
    comp->set(s.params());
    std::vector<float> buf(2 * 2 * kBlock, 1.0f); // level 4, target 0.25
    run(*comp, buf);
    const double target = 0.25;
    // The level is steady from the first frame, so every frame is an attack step.
    EXPECT_NEAR(comp->smoothGain[0], target + (1 - target) * std::pow(0.875, 256), 1e-6);
    for (int32_t n = 1; n < 20; ++n) {
        ASSERT_NEAR(buf[2 * n], target + (1 - target) * std::pow(0.875, n + 1), 1e-6) << n;
    }
    const double reduced = comp->smoothGain[0];
    std::vector<float> quiet(2 * kBlock, 0.0f);
    // The peak decays by 0.9998 per sample but stays above threshold for 6,930 samples,
    // so switch to a level below it at once: ratio 0 makes the target 1.
    s.ratio = 0;
    comp->set(s.params());
    run(*comp, quiet);
    EXPECT_NEAR(comp->smoothGain[0], 1.0 - (1.0 - reduced) * std::pow(1.0 - 1.0 / 64, kBlock),
                1e-5);
}

TEST(Compressor, PeakHoldDecayHalfLife) {
    // A single impulse of height h decays as h * 0.9998^n: half after about 3,465 samples.
    for (float stereo : {0.0f, 1.0f}) {
        auto comp = makeCompressor();
        Settings s;
        s.stereo = stereo;
        comp->set(s.params());
        constexpr int32_t kFrames = 3466;
        std::vector<float> buf(2 * kFrames, 0.0f);
        buf[0] = 0.8f;
        buf[1] = 0.8f;
        run(*comp, buf);
        EXPECT_NEAR(comp->peak[0] / 0.8, std::pow(0.9998, kFrames - 1), 1e-4);
        EXPECT_NEAR(comp->peak[0] / 0.8, 0.5, 2e-4);
        if (stereo == 1.0f) {
            EXPECT_EQ(comp->peak[1], comp->peak[0]);
        }
    }
}

TEST(Compressor, FirstSetOfPeakLinkedKeepsTheZeroGains) {
    // After the zero fill lastMode is 0: a first mode word of 0 does not reset, so the gains
    // rise from 0 with the release coefficient; any other word resets them to 1.
    struct Case {
        float mode, release;
        bool fromZero;
    } cases[] = {{1, 64, true}, {1, 0, false}, {2, 64, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.release);
        auto comp = makeCompressor();
        Settings s;
        s.mode = c.mode;
        s.stereo = 0;
        s.threshold = 128; // level 1/8 of the input: below threshold, target 1
        s.release = c.release;
        comp->set(s.params());
        EXPECT_EQ(comp->smoothGain[0], c.mode == 1 ? 0.0f : 1.0f);
        std::vector<float> buf(2 * kBlock, 1.0f);
        run(*comp, buf);
        EXPECT_EQ(buf[0], 0.0f); // the ring starts empty
        const double rc = std::pow(2.0, -16.0 * c.release / 128.0);
        for (int32_t n = 1; n < kBlock; ++n) {
            const double g = c.fromZero ? 1.0 - std::pow(1.0 - rc, n + 1) : 1.0;
            ASSERT_NEAR(buf[2 * n], g, 1e-6) << n;
            ASSERT_EQ(buf[2 * n + 1], buf[2 * n]) << n;
        }
    }
}

TEST(Compressor, ModeChangesResetDetectorsButKeepTheRing) {
    auto comp = makeCompressor();
    Settings s;
    s.mode = 2;
    s.lookahead = 10; // delay 442
    comp->set(s.params());
    std::vector<float> buf(2 * 1024, 0.0f);
    for (int32_t n = 0; n < 300; ++n) {
        buf[2 * n] = buf[2 * n + 1] = 0.1f * static_cast<float>(n % 7);
    }
    const std::vector<float> in = buf;
    std::vector<float> first(buf.begin(), buf.begin() + 2 * 384);
    run(*comp, first);
    EXPECT_GT(comp->sumSquares[0], 0.0f);

    s.mode = 1; // RMS to peak: window, sums and peaks cleared, gains back to 1
    comp->set(s.params());
    EXPECT_EQ(comp->sumSquares[0], 0.0f);
    for (float v : comp->rmsWindow) {
        ASSERT_EQ(v, 0.0f);
    }
    s.mode = 2;
    comp->set(s.params());
    EXPECT_EQ(comp->smoothGain[0], 1.0f);
    EXPECT_EQ(comp->peak[0], 0.0f);

    // The signal still in the ring comes out on time.
    std::vector<float> rest(buf.begin() + 2 * 384, buf.end());
    run(*comp, rest);
    for (int32_t n = 442; n < 442 + 300; ++n) {
        const int32_t k = n - 384;
        ASSERT_EQ(rest[2 * k], in[2 * (n - 442)]) << n;
    }
}

TEST(Compressor, NanLevelsAreDroppedForTheBlock) {
    // A square of 1e-8 added to a sum of 1 is lost to rounding; when both leave the window
    // the running sum ends at -1e-8 and its root is NaN from frame 8,193 on.
    for (float stereo : {0.0f, 1.0f}) {
        SCOPED_TRACE(stereo);
        auto comp = makeCompressor();
        Settings s;
        s.mode = 2;
        s.stereo = stereo;
        s.threshold = 0; // G = 2^-7: the window holding the 1 reads above threshold
        s.ratio = 128;
        comp->set(s.params());
        constexpr int32_t kFrames = kRmsWindow + 4 * kBlock;
        std::vector<float> buf(2 * kFrames, 0.0f);
        buf[0] = buf[1] = 1.0f;
        buf[2] = buf[3] = 1e-4f;
        for (int32_t i = 0; i < kFrames; i += kBlock) {
            comp->render(buf.data() + 2 * i, kBlock, gScratch);
            if (i == kRmsWindow - kBlock) {
                EXPECT_LT(comp->smoothGain[0], 0.8f);
            }
            if (i >= kRmsWindow) {
                for (int32_t k = 0; k < 2 * kBlock; ++k) {
                    ASSERT_EQ(gScratch[k], 0.0f) << i << " " << k;
                }
            }
        }
        EXPECT_LT(comp->sumSquares[0], 0.0f);
        expectFinite(buf);
        EXPECT_EQ(comp->smoothGain[0], 1.0f);
        EXPECT_EQ(comp->smoothGain[1], 1.0f);
    }
}

// The gain pass runs both sides at once, and the peak detector forgets a subnormal
// held peak; the sample-at-a-time loop, keeping every peak, is the reference.
// Random settings of every mode, random signals (with silent, tiny and huge stretches),
// random block lengths: the same bits, state included.
TEST(Compressor, PairedSidesGiveTheBitsOfTheSampleLoop) {
    std::mt19937 rng(3);
    auto a = makeCompressor();
    auto b = makeCompressor();
    std::vector<float> x, y;
    for (int round = 0; round < 60; ++round) {
        Settings st;
        st.mode = static_cast<float>(rng() % 3);
        st.stereo = static_cast<float>(rng() % 2);
        st.autoGain = static_cast<float>(rng() % 2);
        st.lookahead = static_cast<float>(rng() % 129);
        st.threshold = static_cast<float>(rng() % 129);
        st.ratio = static_cast<float>(rng() % 129);
        st.attack = static_cast<float>(rng() % 129);
        st.release = static_cast<float>(rng() % 129);
        st.outputGain = static_cast<float>(rng() % 129);
        a->set(st.params());
        b->set(st.params());
        const int32_t frames = 1 + static_cast<int32_t>(rng() % 280);
        const float scale = std::ldexp(1.0f, static_cast<int>(rng() % 160) - 140);
        x.resize(2 * static_cast<size_t>(frames));
        for (float& v : x) {
            v = (static_cast<float>(rng() % 2001) - 1000.0f) * scale;
        }
        y = x;
        referenceLoops = true;
        a->render(x.data(), frames, gScratch);
        referenceLoops = false;
        b->render(y.data(), frames, gScratch);
        ASSERT_EQ(std::memcmp(x.data(), y.data(), sizeof(float) * x.size()), 0) << "round " << round;
        // The fast loops forget a subnormal held peak; everything else is the same.
        for (int side = 0; side < 2; ++side) {
            if (a->peak[side] != b->peak[side]) {
                ASSERT_LT(a->peak[side], 0x1p-126f) << "round " << round;
                ASSERT_LT(b->peak[side], 0x1p-126f) << "round " << round;
                b->peak[side] = a->peak[side];
            }
        }
        ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof(CompressorState)), 0) << "round " << round;
    }
}

// A peak detector left with a tiny signal: its held peak decays into the subnormal
// range and stays there. Forgetting it gives the same output bits, block after block,
// while signals come and go at every scale.
TEST(Compressor, ForgettingASubnormalPeakChangesNoOutputBit) {
    for (float mode : {1.0f}) { // peak
        for (float stereo : {0.0f, 1.0f}) {
            auto a = makeCompressor();
            auto b = makeCompressor();
            Settings st;
            st.mode = mode;
            st.stereo = stereo;
            st.threshold = 0; // the largest 1 / threshold
            st.ratio = 100;
            st.attack = 10;
            st.release = 30;
            a->set(st.params());
            b->set(st.params());
            std::mt19937 rng(11);
            std::vector<float> x(2 * kBlock), y;
            int subnormalBlocks = 0;
            for (int block = 0; block < 400; ++block) {
                // Silence and dust around the bottom of the normal range, then bursts:
                // the held peak lives below 2^-126 for long stretches before that.
                const int kind = static_cast<int>(rng() % 8);
                const float scale = kind == 0 ? (block >= 300 ? 0.5f : 0.0f)
                                    : kind == 1 ? 0x1p-130f
                                    : kind == 2 && block >= 200 ? 0x1p-121f
                                                : 0.0f;
                for (float& v : x) {
                    v = (static_cast<float>(rng() % 2001) - 1000.0f) * 0.001f * scale;
                }
                y = x;
                subnormalBlocks += a->peak[0] > 0.0f && a->peak[0] < 0x1p-126f;
                referenceLoops = true;
                a->render(x.data(), kBlock, gScratch);
                referenceLoops = false;
                b->render(y.data(), kBlock, gScratch);
                ASSERT_EQ(std::memcmp(x.data(), y.data(), sizeof(float) * x.size()), 0)
                    << "block " << block << ", stereo " << stereo;
            }
            EXPECT_GT(subnormalBlocks, 20) << "the reference peak went subnormal";
        }
    }
}

// Near silence after a burst, in every peak mode: once the gain has settled, a block
// whose inputs all lie below 2^-127 takes a shortcut (no detector, no gain recursion).
// Its output bits must be the sample loop's, with inputs right up to the bound (a
// linked pair of the largest such samples included), at every lookahead and block
// length, and louder blocks must pick up where the shortcut left off.
TEST(Compressor, QuietBlocksWithASettledGainGiveTheBitsOfTheSampleLoop) {
    const float largestQuiet = std::nextafter(0x1p-127f, 0.0f);
    std::mt19937 rng(21);
    for (float stereo : {0.0f, 1.0f}) {
        for (float release : {0.0f, 20.0f, 127.0f}) {
            auto a = makeCompressor();
            auto b = makeCompressor();
            Settings st;
            st.mode = 1; // peak
            st.stereo = stereo;
            st.threshold = 0;
            st.ratio = 127;
            st.attack = 5;
            st.release = release;
            st.lookahead = static_cast<float>(rng() % 129);
            a->set(st.params());
            b->set(st.params());
            std::vector<float> x, y;
            int settledQuietBlocks = 0;
            // A held peak takes about 3,000 blocks to decay from a burst into the subnormal
            // range; a second burst then ends the quiet stretch.
            for (int block = 0; block < 7000; ++block) {
                const int32_t frames = 1 + static_cast<int32_t>(rng() % 280);
                x.resize(2 * static_cast<size_t>(frames));
                const int kind = block % 3500 < 5 ? 0 : static_cast<int>(1 + rng() % 3);
                for (float& v : x) {
                    switch (kind) {
                    case 0: // a loud burst
                        v = (static_cast<float>(rng() % 2001) - 1000.0f) * 0.001f;
                        break;
                    case 1: // the largest quiet samples, both signs
                        v = rng() % 2 ? largestQuiet : -largestQuiet;
                        break;
                    case 2: // subnormal dust
                        v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) * 0x1p-149f;
                        break;
                    default:
                        v = 0.0f;
                        break;
                    }
                }
                y = x;
                const float g = b->smoothGain[0];
                const bool settled = kind != 0 && b->peak[0] < 0x1p-126f && g + b->releaseCoef * (1.0f - g) == g;
                settledQuietBlocks += settled;
                referenceLoops = true;
                a->render(x.data(), frames, gScratch);
                referenceLoops = false;
                b->render(y.data(), frames, gScratch);
                ASSERT_EQ(std::memcmp(x.data(), y.data(), sizeof(float) * x.size()), 0)
                    << "block " << block << ", stereo " << stereo << ", release " << release;
                ASSERT_EQ(std::memcmp(a->smoothGain, b->smoothGain, sizeof a->smoothGain), 0);
            }
            EXPECT_GT(settledQuietBlocks, 100) << "the shortcut was hardly taken";
        }
    }
}

} // namespace
} // namespace minnow

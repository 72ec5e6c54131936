// Bass boost against the low-shelf analysis: coefficients, DC and Nyquist gains, the
// 150 Hz corner, the off switch and side independence.
#include "synth/effects/bass_boost.h"
#include "synth/units/numerics.h"
#include "synth/units/reference_loops.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace minnow {
namespace {

constexpr int32_t kBlock = 128;
constexpr double kFs = 44100.0;

BassBoostState makeBoost(float boost) {
    BassBoostState s;
    std::memset(&s, 0, sizeof(s));
    s.init();
    s.set({boost});
    return s;
}

// Runs an interleaved buffer through the unit block by block.
void run(BassBoostState& s, std::vector<float>& stereo) {
    const int32_t frames = static_cast<int32_t>(stereo.size() / 2);
    for (int32_t i = 0; i < frames; i += kBlock) {
        s.render(stereo.data() + 2 * i, std::min(kBlock, frames - i));
    }
}

void expectFinite(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_TRUE(std::isfinite(v[i])) << "sample " << i;
    }
}

// Amplitude of the component at `hz` in one side of the last `frames` frames, by
// projection on sine and cosine; the span must hold whole periods.
double amplitudeAt(const std::vector<float>& stereo, int side, double hz, int32_t frames) {
    const int32_t total = static_cast<int32_t>(stereo.size() / 2);
    double c = 0.0, s = 0.0;
    for (int32_t n = total - frames; n < total; ++n) {
        const double ph = 2.0 * std::numbers::pi * hz * n / kFs;
        c += stereo[2 * n + side] * std::cos(ph);
        s += stereo[2 * n + side] * std::sin(ph);
    }
    return 2.0 * std::hypot(c, s) / frames;
}

TEST(BassBoost, Boost64CoefficientsAt44100) {
    const BassBoostState s = makeBoost(64.0f);
    EXPECT_EQ(s.enabled, 64);
    EXPECT_NEAR(s.b0, 1.005277f, 2e-6f);
    EXPECT_NEAR(s.b1, -1.974427f, 2e-6f);
    EXPECT_NEAR(s.b2, 0.969787f, 2e-6f);
    EXPECT_NEAR(s.a1, -1.974586f, 2e-6f);
    EXPECT_NEAR(s.a2, 0.974905f, 2e-6f);
}

TEST(BassBoost, SteadyStateGainsAtDcCornerAndNyquist) {
    // The shelf gives A^2 = 2^(boost / 64) at DC, A at the corner (half the shelf in dB)
    // and 1 at fs/2. 150 Hz has a period of exactly 294 samples at 44,100 Hz.
    struct Case {
        float boost;
        double dcGain;
    } cases[] = {{64.0f, 2.0}, {128.0f, 4.0}, {32.0f, std::sqrt(2.0)}, {0.51f, 1.0055}};
    constexpr int32_t kFrames = 294 * 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boost);
        const double dcDb = 20.0 * std::log10(std::pow(2.0, c.boost / 64.0));

        BassBoostState dc = makeBoost(c.boost);
        std::vector<float> buf(2 * kFrames, 0.25f);
        run(dc, buf);
        expectFinite(buf);
        // The poles sit next to z = 1, so the DC gain is a ratio of two sums near 4e-4
        // whose single-precision coefficients carry ~1e-7 each: about 3e-4 relative.
        EXPECT_NEAR(20.0 * std::log10(buf[2 * kFrames - 2] / 0.25), dcDb, 5e-3);
        EXPECT_NEAR(buf[2 * kFrames - 1] / 0.25, c.dcGain, 1e-3 * c.dcGain);

        BassBoostState nyq = makeBoost(c.boost);
        for (int32_t n = 0; n < kFrames; ++n) {
            buf[2 * n] = buf[2 * n + 1] = (n & 1) ? -0.5f : 0.5f;
        }
        run(nyq, buf);
        EXPECT_NEAR(std::fabs(buf[2 * kFrames - 2]) / 0.5, 1.0, 1e-4);

        BassBoostState corner = makeBoost(c.boost);
        for (int32_t n = 0; n < kFrames; ++n) {
            buf[2 * n] = buf[2 * n + 1] =
                static_cast<float>(std::sin(2.0 * std::numbers::pi * 150.0 * n / kFs));
        }
        run(corner, buf);
        const double cornerDb = 20.0 * std::log10(amplitudeAt(buf, 0, 150.0, 294 * 20));
        EXPECT_NEAR(cornerDb, dcDb / 2.0, 0.02);
    }
}

TEST(BassBoost, RoundedZeroLeavesBufferAndHistoryUntouched) {
    for (float boost : {0.0f, 0.3f, 0.5f}) {
        SCOPED_TRACE(boost);
        BassBoostState s = makeBoost(boost);
        EXPECT_EQ(s.enabled, 0);
        std::vector<float> buf(2 * kBlock);
        for (size_t i = 0; i < buf.size(); ++i) {
            buf[i] = std::sin(0.37f * static_cast<float>(i)) * 3.0f;
        }
        const std::vector<float> before = buf;
        s.render(buf.data(), kBlock);
        EXPECT_EQ(0, std::memcmp(buf.data(), before.data(), buf.size() * sizeof(float)));
        EXPECT_EQ(s.x1[0], 0.0f);
        EXPECT_EQ(s.y1[1], 0.0f);
    }
    BassBoostState on = makeBoost(0.51f);
    EXPECT_EQ(on.enabled, 1);
    // DC gain A^2 with A = 2^(0.51 / 128) = 1.0028.
    EXPECT_NEAR(on.b0 + on.b1 + on.b2, std::pow(2.0, 0.51 / 64.0) * (1.0 + on.a1 + on.a2), 1e-6);
}

TEST(BassBoost, OffFreezesCoefficientsAndHistoryThenResumes) {
    BassBoostState s = makeBoost(64.0f);
    std::vector<float> buf(2 * kBlock, 1.0f);
    s.render(buf.data(), kBlock);
    BassBoostState frozen = s;
    s.set({0.0f});
    std::vector<float> other(2 * kBlock, -7.0f);
    s.render(other.data(), kBlock);
    EXPECT_EQ(0, std::memcmp(&s.a1, &frozen.a1, sizeof(float) * 13));
    // Switching on again continues from the frozen history: the same as never pausing.
    s.set({64.0f});
    frozen.set({64.0f});
    std::vector<float> a(2 * kBlock, 1.0f), b(2 * kBlock, 1.0f);
    s.render(a.data(), kBlock);
    frozen.render(b.data(), kBlock);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

TEST(BassBoost, SidesKeepSeparateHistories) {
    BassBoostState s = makeBoost(128.0f);
    std::vector<float> buf(2 * 4096, 0.0f);
    for (int32_t n = 0; n < 4096; ++n) {
        buf[2 * n] = (n % 200 < 100) ? 1.0f : -1.0f;
    }
    run(s, buf);
    expectFinite(buf);
    for (int32_t n = 0; n < 4096; ++n) {
        ASSERT_EQ(buf[2 * n + 1], 0.0f) << n;
    }
    EXPECT_EQ(s.y1[1], 0.0f);
    EXPECT_NE(s.y1[0], 0.0f);

    // The right side alone filters exactly as the left side did.
    BassBoostState t = makeBoost(128.0f);
    std::vector<float> swapped(2 * 4096, 0.0f);
    for (int32_t n = 0; n < 4096; ++n) {
        swapped[2 * n + 1] = (n % 200 < 100) ? 1.0f : -1.0f;
    }
    run(t, swapped);
    for (int32_t n = 0; n < 4096; ++n) {
        ASSERT_EQ(swapped[2 * n + 1], buf[2 * n]) << n;
    }
}

// Both sides run at once; the side-after-side loop is the reference. Random boosts
// and signals (tiny ones too, where the history turns subnormal): the same bits.
TEST(BassBoost, PairedSidesGiveTheBitsOfTheSideLoop) {
    std::mt19937 rng(5);
    BassBoostState a{}, b{};
    a.init();
    b.init();
    std::vector<float> x, y;
    for (int round = 0; round < 200; ++round) {
        const float boost = static_cast<float>(rng() % 129);
        a.set({boost});
        b.set({boost});
        const int32_t frames = 1 + static_cast<int32_t>(rng() % 280);
        const float scale = std::ldexp(1.0f, static_cast<int>(rng() % 160) - 145);
        x.resize(2 * static_cast<size_t>(frames));
        for (float& v : x) {
            v = (static_cast<float>(rng() % 2001) - 1000.0f) * scale;
        }
        y = x;
        referenceLoops = true;
        a.render(x.data(), frames);
        referenceLoops = false;
        b.render(y.data(), frames);
        ASSERT_EQ(std::memcmp(x.data(), y.data(), sizeof(float) * x.size()), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "round " << round;
    }
}

} // namespace
} // namespace minnow

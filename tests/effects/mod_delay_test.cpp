// Modulated delay against its delay-line arithmetic: tap positions, gains, feedback,
// the triangle sweep, the bypass and the mono send render.
#include "synth/effects/mod_delay.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace minnow {
namespace {

constexpr int32_t kBlock = 128;

// A unit with its own heap lines, zero-filled and attached as the engine does.
struct Delay {
    std::vector<float> left, right;
    ModDelayState s;

    explicit Delay(int32_t length) : left(length, 123.0f), right(length, 123.0f) {
        std::memset(&s, 0, sizeof(s));
        s.attach(left.data(), right.data(), length - 1);
        s.init();
    }
};

ModDelayParams params(float amount, float feedback, float delayLeft, float delayRight,
                      float lfoRate = 0.0f, float lfoDepth = 0.0f, float lfoPhase = 64.0f) {
    return {amount, feedback, delayLeft, delayRight, lfoRate, lfoDepth, lfoPhase};
}

void runChannel(ModDelayState& s, std::vector<float>& stereo) {
    const int32_t frames = static_cast<int32_t>(stereo.size() / 2);
    for (int32_t i = 0; i < frames; i += kBlock) {
        s.render(stereo.data() + 2 * i, std::min(kBlock, frames - i));
    }
}

void runSend(ModDelayState& s, const std::vector<float>& bus, std::vector<float>& out) {
    const int32_t frames = static_cast<int32_t>(bus.size());
    for (int32_t i = 0; i < frames; i += kBlock) {
        s.renderSend(bus.data() + i, out.data() + 2 * i, std::min(kBlock, frames - i));
    }
}

void expectFinite(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_TRUE(std::isfinite(v[i])) << "sample " << i;
    }
}

// Frames holding a nonzero sample on one side.
std::vector<int32_t> nonzeroFrames(const std::vector<float>& stereo, int side) {
    std::vector<int32_t> at;
    for (size_t n = 0; n < stereo.size() / 2; ++n) {
        if (stereo[2 * n + side] != 0.0f) {
            at.push_back(static_cast<int32_t>(n));
        }
    }
    return at;
}

TEST(ModDelay, InitClearsTheLinesAndRewinds) {
    Delay d(kChannelDelayLength);
    for (int32_t i = 0; i < kChannelDelayLength; ++i) {
        ASSERT_EQ(d.left[i], 0.0f);
        ASSERT_EQ(d.right[i], 0.0f);
    }
    EXPECT_EQ(d.s.mask, 2047);
    EXPECT_EQ(d.s.writePos, 0);
    EXPECT_EQ(d.s.phase, 0u);
}

TEST(ModDelay, ParameterConversions) {
    struct Case {
        float amount, wet, dry;
    } gains[] = {{128, 1.0f, 0.0f}, {0, -1.0f, 0.0f}, {96, 0.5f, 0.5f},
                 {32, -0.5f, 0.5f}, {64, 0.0f, 1.0f}, {80, 0.25f, 0.75f}};
    Delay d(kChannelDelayLength);
    for (const Case& c : gains) {
        d.s.set(params(c.amount, 0, 0, 0));
        EXPECT_EQ(d.s.wetGain, c.wet) << c.amount;
        EXPECT_EQ(d.s.dryGain, c.dry) << c.amount;
    }
    d.s.set(params(96, 0, 128, 1));
    EXPECT_EQ(d.s.feedbackGain, -1.0f);
    EXPECT_EQ(d.s.delayLeftSamples, 1024);
    EXPECT_EQ(d.s.delayRightSamples, 8);

    struct Lfo {
        float rate, depth, phase;
        uint32_t step;
        int32_t samples;
        uint32_t offset;
    } lfos[] = {
        {0, 0, 64, 1928, 0, 0u},
        {64, 64, 32, 61685, 512, 0xC0000000u}, // 511.5 rounds to even
        {128, 128, 0, 1973916, 1023, 0x80000000u},
        {128, 1, 128, 1973916, 8, 0x80000000u},
        {32, 32, 96, 10904, 256, 0x40000000u},
    };
    for (const Lfo& l : lfos) {
        SCOPED_TRACE(l.rate);
        d.s.set(params(96, 64, 0, 0, l.rate, l.depth, l.phase));
        EXPECT_EQ(d.s.phaseStep, l.step);
        EXPECT_EQ(d.s.depth, l.samples);
        EXPECT_EQ(d.s.phaseOffset, l.offset);
    }

    Delay g(kGlobalDelayLength);
    g.s.set(params(96, 64, 128, 57));
    EXPECT_EQ(g.s.delayLeftSamples, 31744);
    EXPECT_EQ(g.s.delayRightSamples, 14136);
}

TEST(ModDelay, Amount64IsBypassedAndFrozen) {
    Delay d(kChannelDelayLength);
    d.s.set(params(128, 100, 10, 20, 90, 100, 10));
    std::vector<float> buf(2 * 300);
    for (size_t i = 0; i < buf.size(); ++i) {
        buf[i] = std::sin(0.1f * static_cast<float>(i));
    }
    runChannel(d.s, buf);
    const ModDelayState before = d.s;
    const std::vector<float> lineBefore = d.left;

    d.s.set(params(64, 100, 10, 20, 90, 100, 10));
    std::vector<float> frame(2 * kBlock);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = std::cos(0.3f * static_cast<float>(i)) * 5.0f;
    }
    const std::vector<float> copy = frame;
    d.s.render(frame.data(), kBlock);
    EXPECT_EQ(0, std::memcmp(frame.data(), copy.data(), frame.size() * sizeof(float)));
    d.s.renderSend(copy.data(), frame.data(), kBlock / 2);
    EXPECT_EQ(0, std::memcmp(frame.data(), copy.data(), frame.size() * sizeof(float)));
    EXPECT_EQ(d.s.writePos, before.writePos);
    EXPECT_EQ(d.s.phase, before.phase);
    EXPECT_EQ(d.left, lineBefore);
}

TEST(ModDelay, GlobalEchoImpulsePositions) {
    // Delays of 57 with no sweep: base 57 * 248 = 14,136 samples; the left tap sits one
    // sample earlier.
    struct Case {
        float amount;
        float wet;
    } cases[] = {{128, 1.0f}, {0, -1.0f}, {96, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        Delay d(kGlobalDelayLength);
        d.s.set(params(c.amount, 64, 57, 57));
        constexpr int32_t kFrames = 20000;
        std::vector<float> bus(kFrames, 0.0f);
        bus[0] = 0.75f;
        std::vector<float> out(2 * kFrames, 0.0f);
        runSend(d.s, bus, out);
        expectFinite(out);
        EXPECT_EQ(nonzeroFrames(out, 0), std::vector<int32_t>{14135});
        EXPECT_EQ(nonzeroFrames(out, 1), std::vector<int32_t>{14136});
        EXPECT_EQ(out[2 * 14135], 0.75f * c.wet);
        EXPECT_EQ(out[2 * 14136 + 1], 0.75f * c.wet);
    }
}

TEST(ModDelay, SendAddsOnlyTheWetSignal) {
    Delay d(kGlobalDelayLength);
    d.s.set(params(96, 64, 0.25f, 0.25f)); // base 62 samples, wet 0.5, dry 0.5 unused
    std::vector<float> bus(256, 0.0f);
    bus[3] = 2.0f;
    std::vector<float> out(2 * 256, 10.0f);
    runSend(d.s, bus, out);
    for (int32_t n = 0; n < 256; ++n) {
        const float l = (n == 3 + 61) ? 11.0f : 10.0f;
        const float r = (n == 3 + 62) ? 11.0f : 10.0f;
        ASSERT_EQ(out[2 * n], l) << n;
        ASSERT_EQ(out[2 * n + 1], r) << n;
    }
}

TEST(ModDelay, ChannelWetDryMixAndTapOffsets) {
    // Right base 16, left base 8 (so 7): dry passes at once, the wet copy follows.
    struct Case {
        float amount;
        float dry, wet;
    } cases[] = {{96, 0.5f, 0.5f}, {128, 0.0f, 1.0f}, {0, 0.0f, -1.0f}, {16, 0.25f, -0.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        Delay d(kChannelDelayLength);
        d.s.set(params(c.amount, 64, 1, 2));
        std::vector<float> buf(2 * 64, 0.0f);
        buf[2 * 5] = 1.0f;
        buf[2 * 5 + 1] = -2.0f;
        runChannel(d.s, buf);
        for (int32_t n = 0; n < 64; ++n) {
            const float l = n == 5 ? c.dry : n == 5 + 7 ? c.wet : 0.0f;
            const float r = n == 5 ? -2.0f * c.dry : n == 5 + 16 ? -2.0f * c.wet : 0.0f;
            ASSERT_EQ(buf[2 * n], l) << n;
            ASSERT_EQ(buf[2 * n + 1], r) << n;
        }
    }
}

TEST(ModDelay, ZeroAndOneSampleBaseDelaysWrapTheLine) {
    // Base 0: the right tap reads the slot about to be written, one full line back; the
    // left tap one slot later (length - 1 back). Left base 1: one full line back.
    struct Case {
        int32_t length;
        float delayLeft;
        int32_t leftDelay;
    } cases[] = {{kChannelDelayLength, 0.0f, 2047},
                 {kChannelDelayLength, 0.125f, 2048},
                 {kGlobalDelayLength, 0.0f, 32767},
                 {kGlobalDelayLength, 1.0f / 248.0f, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leftDelay);
        Delay d(c.length);
        d.s.set(params(128, 64, c.delayLeft, 0));
        const int32_t frames = c.length + 200;
        std::vector<float> buf(2 * frames, 0.0f);
        buf[2 * 50] = 1.0f;
        buf[2 * 50 + 1] = 1.0f;
        runChannel(d.s, buf);
        EXPECT_EQ(nonzeroFrames(buf, 0), std::vector<int32_t>{50 + c.leftDelay});
        EXPECT_EQ(nonzeroFrames(buf, 1), std::vector<int32_t>{50 + c.length});
    }
}

TEST(ModDelay, FullFeedbackRepeatsWithoutDecay) {
    // Feedback 128: +1 each pass; feedback 0: -1 each pass (alternating sign).
    for (float feedback : {128.0f, 0.0f}) {
        SCOPED_TRACE(feedback);
        const float sign = feedback == 0.0f ? -1.0f : 1.0f;
        Delay d(kChannelDelayLength);
        d.s.set(params(128, feedback, 12.5f, 12.5f)); // base 100 samples
        constexpr int32_t kRepeats = 60;
        std::vector<float> buf(2 * (100 * kRepeats + 10), 0.0f);
        buf[0] = 0.5f;
        buf[1] = 0.5f;
        runChannel(d.s, buf);
        expectFinite(buf);
        float expect = 0.5f;
        for (int32_t k = 1; k <= kRepeats; ++k) {
            ASSERT_EQ(buf[2 * (99 * k)], expect) << k;      // left: 99 samples per pass
            ASSERT_EQ(buf[2 * (100 * k) + 1], expect) << k; // right: 100 samples per pass
            expect *= sign;
        }
        EXPECT_EQ(nonzeroFrames(buf, 1).size(), static_cast<size_t>(kRepeats));
    }
}

// The sweep as a function of the frame: tri(phase) / 2^32 of the depth, added to the
// base delay (the left tap sits one sample earlier).
double sweptDelay(uint64_t phase, double base, double depth) {
    const double x = static_cast<double>(phase % 4294967296ull) / 4294967296.0;
    const double tri = x < 0.5 ? 2.0 * x : 2.0 * (1.0 - x);
    return base + depth * tri;
}

TEST(ModDelay, SweepFollowsTheTriangle) {
    // A ramp through the lines reads back as the ramp minus the tap's delay, fraction
    // included, because the taps interpolate linearly between neighbours.
    struct Case {
        float rate, depth, phase;
        double depthSamples;
        uint32_t offset;
    } cases[] = {{128, 128, 0, 1023.0, 0x80000000u},
                 {100, 64, 32, 512.0, 0xC0000000u},
                 {128, 16, 64, 128.0, 0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Delay d(kChannelDelayLength);
        d.s.set(params(128, 64, 64, 64, c.rate, c.depth, c.phase)); // base 512
        const uint64_t step = d.s.phaseStep;
        constexpr int32_t kFrames = 12000;
        std::vector<float> buf(2 * kFrames);
        for (int32_t n = 0; n < kFrames; ++n) {
            buf[2 * n] = buf[2 * n + 1] = static_cast<float>(n);
        }
        runChannel(d.s, buf);
        expectFinite(buf);
        double lo = 1e9, hi = -1e9;
        for (int32_t n = 2048; n < kFrames; ++n) {
            const double leftDelay = n - static_cast<double>(buf[2 * n]);
            const double rightDelay = n - static_cast<double>(buf[2 * n + 1]);
            ASSERT_NEAR(leftDelay, sweptDelay(n * step, 511.0, c.depthSamples), 2e-3) << n;
            ASSERT_NEAR(rightDelay, sweptDelay(n * step + c.offset, 512.0, c.depthSamples), 2e-3)
                << n;
            if (c.offset == 0x80000000u) {
                // Half a cycle apart: one tap is as far above its shortest delay as the
                // other is below its longest.
                ASSERT_NEAR((leftDelay - 511.0) + (rightDelay - 512.0), c.depthSamples, 4e-3);
            }
            lo = std::min(lo, leftDelay);
            hi = std::max(hi, leftDelay);
        }
        // The sampled sweep comes within one phase step of both ends.
        EXPECT_NEAR(lo, 511.0, 1.0);
        EXPECT_NEAR(hi, 511.0 + c.depthSamples, 1.0);
    }
}

} // namespace
} // namespace minnow

// LFO against its stated step values, waveform shapes, polarities, key sync and
// one-shot behaviour, with exact phases and seeds.
#include "synth/units/lfo.h"
#include "synth/units/numerics.h"
#include "synth/units/seed.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace minnow {
namespace {

constexpr float kTop = 1.0f - 0x1p-23f; // the largest phase fraction
constexpr uint32_t kPhaseMax = 0xFFFFFFFFu;

// Seeds are fixed for every test so the Random waveform is reproducible; the first
// drawSeed() after useFixedSeeds(s) returns s.
class Lfo : public ::testing::Test {
  protected:
    void SetUp() override { useFixedSeeds(kSeed); }
    void TearDown() override { useVaryingSeeds(); }
    static constexpr uint32_t kSeed = 0xC0000000u; // fraction 0.75 exactly
};

LfoParams params(LfoWaveform waveform, float rate, float amount,
                 LfoPolarity polarity = LfoPolarity::Positive) {
    LfoParams p;
    std::memset(&p, 0, sizeof p);
    p.waveform = static_cast<float>(waveform);
    p.rate = rate;
    p.amount = amount;
    p.polarity = static_cast<float>(polarity);
    return p;
}

// A record as the engine hands it over: zero-filled, then init and set.
LfoState makeLfo(const LfoParams& p) {
    LfoState s;
    std::memset(&s, 0, sizeof s);
    s.init();
    s.set(p);
    return s;
}

float stepOut(LfoState& s) {
    s.step();
    EXPECT_TRUE(std::isfinite(s.out)) << s.out;
    return s.out;
}

TEST_F(Lfo, InitStartsAtPhaseZeroWithADrawnSeed) {
    LfoState s;
    std::memset(&s, 0x5A, sizeof s);
    s.init();
    EXPECT_EQ(s.phase, 0u);
    EXPECT_EQ(s.lastPhase, 0u);
    EXPECT_EQ(s.seed, kSeed);
    LfoState t;
    t.init();
    EXPECT_NE(t.seed, s.seed); // every LFO gets its own seed
}

TEST_F(Lfo, RateStepFollowsTheExponentialCurve) {
    struct Case {
        float rate;
        uint32_t step;
    } cases[] = {
        {0.0f, 1u << 20},      // 2^-12 cycle per step
        {64.0f, 1u << 25},     // 1/128 cycle per step, 2.69 Hz
        {120.0f, 696235434u},  // 0.162 cycle per step
        {127.0f, 1017142735u}, // 0.2368 cycle per step, 81.6 Hz
        {128.0f, 1u << 30},    // the top of the modulated range
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeLfo(params(LfoWaveform::Saw, c.rate, 1.0f)).rateStep, c.step) << c.rate;
    }
}

TEST_F(Lfo, RateDoesNotDependOnTheSampleRate) {
    const float saved = rates.rateScale;
    rates.rateScale = 0.5f;
    const uint32_t step = makeLfo(params(LfoWaveform::Saw, 64.0f, 1.0f)).rateStep;
    rates.rateScale = saved;
    EXPECT_EQ(step, 1u << 25);
}

TEST_F(Lfo, SetDecodesSelectorsAndStartPhase) {
    struct Case {
        float startPhase;
        uint32_t phase;
    } cases[] = {
        {0.0f, 0u},           {1.0f, 1u << 25},      {32.0f, 0x40000000u},
        {64.0f, 0x80000000u}, {127.0f, 0xFE000000u}, {128.0f, 0u}, // a full cycle wraps
    };
    for (const Case& c : cases) {
        LfoParams p = params(LfoWaveform::Saw, 0.0f, 1.0f);
        p.startPhase = c.startPhase;
        EXPECT_EQ(makeLfo(p).startPhase, c.phase) << c.startPhase;
    }

    LfoParams p = params(LfoWaveform::Sine, 10.0f, 1.0f);
    p.waveform = 2.5f; // ties to even
    p.keySync = 0.6f;
    p.oneShot = 0.4f;
    const LfoState s = makeLfo(p);
    EXPECT_EQ(s.waveform, 2);
    EXPECT_EQ(s.keySync, 1);
    EXPECT_EQ(s.oneShot, 0);
}

TEST_F(Lfo, PolaritySelectsScaleAndOffset) {
    struct Case {
        float polarity;
        float scale;
        float offset;
    } cases[] = {
        {0.0f, 100.0f, 0.0f},    {1.0f, -100.0f, 0.0f},  {2.0f, 100.0f, -50.0f},
        {3.0f, 100.0f, 0.0f},    {127.0f, 100.0f, 0.0f}, // no polarity: Positive
        {257.0f, -100.0f, 0.0f},                         // only the low byte selects
        {1.4f, -100.0f, 0.0f},
    };
    for (const Case& c : cases) {
        LfoParams p = params(LfoWaveform::Saw, 0.0f, 100.0f);
        p.polarity = c.polarity;
        const LfoState s = makeLfo(p);
        EXPECT_EQ(s.scale, c.scale) << c.polarity;
        EXPECT_EQ(s.offset, c.offset) << c.polarity;
    }
}

// At rate 64 a cycle is exactly 128 steps and step k sees phase k * 2^25, a fraction
// k / 128 with no rounding.
TEST_F(Lfo, SawPublishesEachPolarityOverOneCycle) {
    struct Case {
        LfoPolarity polarity;
        float from;  // value at fraction 0
        float range; // value change over a whole cycle
    } cases[] = {
        {LfoPolarity::Positive, 0.0f, 100.0f},
        {LfoPolarity::Bipolar, -50.0f, 100.0f},
        {LfoPolarity::Negative, 0.0f, -100.0f},
    };
    for (const Case& c : cases) {
        LfoState s = makeLfo(params(LfoWaveform::Saw, 64.0f, 100.0f, c.polarity));
        for (int k = 0; k < 128; ++k) {
            EXPECT_FLOAT_EQ(stepOut(s), c.from + c.range * static_cast<float>(k) / 128.0f)
                << "step " << k;
        }
        EXPECT_EQ(stepOut(s), c.from); // wrapped: the next cycle starts over
    }
}

TEST_F(Lfo, TriangleSquareAndSineShapes) {
    LfoState tri = makeLfo(params(LfoWaveform::Triangle, 64.0f, 1.0f));
    LfoState square = makeLfo(params(LfoWaveform::Square, 64.0f, 1.0f));
    LfoState sine = makeLfo(params(LfoWaveform::Sine, 64.0f, 1.0f));
    for (int k = 0; k < 128; ++k) {
        const float triangle = stepOut(tri);
        if (k < 64) {
            EXPECT_EQ(triangle, static_cast<float>(k) / 64.0f) << k; // exact rise
        } else {
            // The fall is the bitwise inverse, one 2^-23 below the mirrored rise.
            EXPECT_EQ(triangle, 1.0f - static_cast<float>(k - 64) / 64.0f - 0x1p-23f) << k;
        }
        EXPECT_EQ(stepOut(square), k < 64 ? 0.0f : kTop) << k;
        const double angle = 2.0 * 3.141592653589793 * k / 128.0;
        EXPECT_NEAR(stepOut(sine), 0.5 + 0.5 * std::sin(angle), 4e-6) << k;
    }
}

TEST_F(Lfo, RandomPublishesTheInitialSeedThenOneValuePerCycle) {
    LfoState s = makeLfo(params(LfoWaveform::Random, 64.0f, 100.0f));
    EXPECT_EQ(stepOut(s), 75.0f); // 0xC0000000 is the fraction 0.75, not yet stepped
    EXPECT_EQ(s.seed, kSeed);
    for (int k = 1; k < 128; ++k) {
        EXPECT_EQ(stepOut(s), 75.0f) << k;
    }
    const uint32_t next = randomStep(kSeed);
    const float expected = phaseFraction(next) * 100.0f;
    EXPECT_EQ(stepOut(s), expected); // the first step after the wrap draws
    EXPECT_EQ(s.seed, next);
    for (int k = 1; k < 128; ++k) {
        EXPECT_EQ(stepOut(s), expected) << k;
    }
    EXPECT_EQ(s.seed, next);
}

TEST_F(Lfo, KeySyncStartsAtTheStartPhase) {
    struct Case {
        LfoWaveform waveform;
        float startPhase;
        float first;
    } cases[] = {
        {LfoWaveform::Square, 64.0f, kTop},   // its high half
        {LfoWaveform::Saw, 64.0f, 0.5f},      // half a cycle
        {LfoWaveform::Saw, 32.0f, 0.25f},     // a quarter
        {LfoWaveform::Saw, 128.0f, 0.0f},     // a full cycle wraps to 0
        {LfoWaveform::Triangle, 32.0f, 0.5f}, // a quarter cycle: half way up
        {LfoWaveform::Sine, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        LfoParams p = params(c.waveform, 90.0f, 1.0f);
        p.keySync = 1.0f;
        p.startPhase = c.startPhase;
        LfoState s = makeLfo(p);
        for (int k = 0; k < 5; ++k) {
            s.step(); // run freely for a while first
        }
        s.noteStart();
        EXPECT_EQ(s.lastPhase, kPhaseMax);
        EXPECT_NEAR(stepOut(s), c.first, 1e-6f)
            << static_cast<int>(c.waveform) << " from " << c.startPhase;
    }
}

TEST_F(Lfo, NoteStartWithoutKeySyncKeepsThePhase) {
    LfoState s = makeLfo(params(LfoWaveform::Saw, 64.0f, 1.0f));
    s.step();
    s.step();
    const LfoState before = s;
    s.noteStart();
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

TEST_F(Lfo, KeySyncedRandomDrawsAtTheFirstStepOfTheNote) {
    LfoParams p = params(LfoWaveform::Random, 0.0f, 1.0f);
    p.keySync = 1.0f;
    p.startPhase = 64.0f;
    LfoState s = makeLfo(p);
    EXPECT_EQ(stepOut(s), 0.75f);
    s.noteStart();
    EXPECT_EQ(stepOut(s), phaseFraction(randomStep(kSeed)));
    EXPECT_EQ(s.lastPhase, 0x80000000u);
    EXPECT_EQ(stepOut(s), phaseFraction(randomStep(kSeed))); // no wrap, no new value
}

// Rate 120 steps 696235434: 2^32 / 696235434 = 6.17, so the seventh addition carries.
TEST_F(Lfo, OneShotSawStopsAtItsMaximum) {
    constexpr uint32_t kStep = 696235434u;
    LfoParams p = params(LfoWaveform::Saw, 120.0f, 1.0f);
    p.oneShot = 1.0f;
    LfoState s = makeLfo(p);
    for (uint32_t k = 0; k < 7; ++k) {
        EXPECT_EQ(stepOut(s), phaseFraction(k * kStep)) << "step " << k + 1;
    }
    EXPECT_EQ(s.phase, kPhaseMax); // the seventh step wrapped
    for (int k = 8; k < 40; ++k) {
        EXPECT_EQ(stepOut(s), kTop) << "step " << k;
        EXPECT_EQ(s.phase, kPhaseMax);
    }

    p.oneShot = 0.0f;
    LfoState free = makeLfo(p);
    for (int k = 0; k < 7; ++k) {
        free.step();
    }
    EXPECT_EQ(free.phase, 7u * kStep); // modulo 2^32: it wraps and goes on
    EXPECT_EQ(stepOut(free), phaseFraction(7u * kStep));
}

TEST_F(Lfo, OneShotHoldsEachWaveformsEndValue) {
    struct Case {
        LfoWaveform waveform;
        float held;
        float tolerance;
    } cases[] = {
        {LfoWaveform::Saw, kTop, 0.0f},      // top of the ramp
        {LfoWaveform::Square, kTop, 0.0f},   // high half
        {LfoWaveform::Triangle, 0.0f, 0.0f}, // back at the bottom
        {LfoWaveform::Sine, 0.5f, 1e-5f},    // a full turn: the middle
        {LfoWaveform::Random, 0.75f, 0.0f},  // never redrawn: the phase stops moving
    };
    for (const Case& c : cases) {
        LfoParams p = params(c.waveform, 127.0f, 1.0f);
        p.oneShot = 1.0f;
        useFixedSeeds(kSeed); // every case starts from the same seed
        LfoState s = makeLfo(p);
        for (int k = 0; k < 6; ++k) {
            s.step();
        }
        for (int k = 0; k < 20; ++k) {
            EXPECT_NEAR(stepOut(s), c.held, c.tolerance) << static_cast<int>(c.waveform);
        }
    }
}

TEST_F(Lfo, SetKeepsPhaseSeedAndOutput) {
    LfoState s = makeLfo(params(LfoWaveform::Random, 100.0f, 50.0f));
    for (int k = 0; k < 9; ++k) {
        s.step();
    }
    const LfoState before = s;
    LfoParams p = params(LfoWaveform::Triangle, 3.0f, 20.0f, LfoPolarity::Bipolar);
    p.startPhase = 77.0f;
    s.set(p);
    EXPECT_EQ(s.phase, before.phase);
    EXPECT_EQ(s.seed, before.seed);
    EXPECT_EQ(s.lastPhase, before.lastPhase);
    EXPECT_EQ(s.out, before.out);
}

// Selectors 5 to 7 name no waveform: they publish 0 while the phase runs on; 8 wraps
// round to Saw.
TEST_F(Lfo, SelectorsWithoutAWaveformPublishZero) {
    for (float waveform : {5.0f, 6.0f, 7.0f}) {
        for (LfoPolarity polarity :
             {LfoPolarity::Positive, LfoPolarity::Negative, LfoPolarity::Bipolar}) {
            LfoParams p = params(LfoWaveform::Saw, 64.0f, 128.0f, polarity);
            p.waveform = waveform;
            LfoState s = makeLfo(p);
            for (int k = 0; k < 200; ++k) {
                EXPECT_EQ(stepOut(s), 0.0f) << waveform;
            }
            EXPECT_EQ(s.phase, 200u << 25);
        }
    }
    LfoParams p = params(LfoWaveform::Saw, 64.0f, 100.0f);
    p.waveform = 8.0f;
    LfoState s = makeLfo(p);
    s.step();
    EXPECT_EQ(stepOut(s), 100.0f / 128.0f);
}

} // namespace
} // namespace minnow

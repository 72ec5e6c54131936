// Envelope: coefficient conversion, the five-state machine's transitions and timing,
// and the exact level thresholds.
#include "synth/units/envelope.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace minnow {
namespace {

using Stage = EnvelopeStage;

constexpr float kSilence = 0x1p-13f;

EnvelopeParams params(float attack, float decay, float sustain, float sustainSlope = 64.0f,
                      float release = 64.0f, float gain = 128.0f) {
    return EnvelopeParams{attack, decay, sustain, sustainSlope, release, gain};
}

// A zero-filled record, initialised and set as the engine does it.
EnvelopeState makeEnvelope(const EnvelopeParams& p) {
    EnvelopeState e{};
    e.init();
    e.set(p);
    return e;
}

// Steps with the gate held until the stage changes away from `stage`; returns the
// number of steps taken, the last one included, or -1 after `limit` steps.
int stepsWhile(EnvelopeState& e, Stage stage, int gate, int limit = 100000) {
    for (int n = 1; n <= limit; ++n) {
        e.step(gate);
        if (!std::isfinite(e.level) || !std::isfinite(e.out)) {
            ADD_FAILURE() << "level " << e.level << " out " << e.out;
            return -1;
        }
        if (e.state != stage) {
            return n;
        }
    }
    return -1;
}

// Steps of a geometric change from `from` by `factor` per step until it passes `to`.
// The factor is the envelope's own single-precision coefficient (checked against its
// stated value separately), so only per-step rounding separates the two, and the cases
// are chosen far enough from a whole number of steps that it cannot move the count.
int geometricSteps(double from, double to, double factor) {
    const double exact = std::log(to / from) / std::log(factor);
    EXPECT_GT(std::fabs(exact - std::round(exact)), 0.01) << "count too close to call";
    return static_cast<int>(std::ceil(exact));
}

TEST(EnvelopeSet, Coefficients) {
    struct Case {
        float value; // used for every parameter
        float attackStep;
        float decayMul; // also the release factor
        float sustainMul;
    } cases[] = {
        {0, 128.0f, 0.0f, 0.91764f},
        {64, 2.0f, 1.0f - 0.022097087f, 1.0f},
        {127, 0.03334814f, 0.99948174f, 1.08829f},
    };
    for (const Case& c : cases) {
        const EnvelopeState e =
            makeEnvelope(params(c.value, c.value, c.value, c.value, c.value, c.value));
        EXPECT_NEAR(e.attackStep, c.attackStep, 2e-7f * c.attackStep) << c.value;
        EXPECT_NEAR(e.decayMul, c.decayMul, 2e-7f) << c.value;
        EXPECT_NEAR(e.releaseMul, c.decayMul, 2e-7f) << c.value;
        EXPECT_NEAR(e.sustainMul, c.sustainMul, 1e-5f) << c.value;
        EXPECT_EQ(e.sustainLevel, c.value);
        EXPECT_EQ(e.gain, c.value / 128.0f);
    }
    // The exact ends that other behaviour relies on.
    const EnvelopeState e = makeEnvelope(params(0, 0, 0));
    EXPECT_EQ(e.attackStep, 128.0f);
    EXPECT_EQ(e.decayMul, 0.0f);
    EXPECT_EQ(e.sustainMul, 1.0f);
}

TEST(EnvelopeSet, LeavesOutputStateAndLevel) {
    EnvelopeState e = makeEnvelope(params(10, 20, 30));
    e.state = Stage::Sustain;
    e.level = 33.0f;
    e.out = 12.0f;
    e.set(params(100, 100, 100, 100, 100, 100));
    EXPECT_EQ(e.state, Stage::Sustain);
    EXPECT_EQ(e.level, 33.0f);
    EXPECT_EQ(e.out, 12.0f);
}

TEST(EnvelopeInit, StartsOffAndStaysSilentWithoutAGate) {
    EnvelopeState e{};
    e.state = Stage::Decay;
    e.init();
    EXPECT_EQ(e.state, Stage::Off);
    e.set(params(0, 0, 100));
    e.level = 77.0f; // whatever the level was, an Off envelope publishes 0
    e.out = 5.0f;
    e.step(0);
    EXPECT_EQ(e.state, Stage::Off);
    EXPECT_EQ(e.level, 0.0f);
    EXPECT_EQ(e.out, 0.0f);
}

TEST(EnvelopeAttack, StepCounts) {
    struct Case {
        float attack;
        int steps; // from level 0 to 128
    } cases[] = {
        {0, 1},      // 128 per step: full level at once
        {32, 8},     // 16 per step
        {64, 64},    // 2 per step
        {96, 512},   // 0.25 per step
        {127, 3839}, // 2^-4.90625 per step
    };
    for (const Case& c : cases) {
        EnvelopeState e = makeEnvelope(params(c.attack, 50, 100));
        // From Off, a held gate continues with Attack in the same step.
        EXPECT_EQ(stepsWhile(e, Stage::Off, 1), 1) << c.attack;
        int steps = 1;
        if (e.state == Stage::Attack) {
            EXPECT_LT(e.level, 128.0f);
            steps += stepsWhile(e, Stage::Attack, 1);
        }
        EXPECT_EQ(steps, c.steps) << c.attack;
        EXPECT_EQ(e.state, Stage::Decay) << c.attack;
        EXPECT_EQ(e.level, 128.0f) << c.attack;
        EXPECT_EQ(e.out, 128.0f) << c.attack;
    }
}

TEST(EnvelopeAttack, StartsFromTheCurrentLevel) {
    EnvelopeState e = makeEnvelope(params(64, 50, 100));
    e.level = 100.0f;
    e.state = Stage::Attack;                        // what the voice does at note start
    EXPECT_EQ(stepsWhile(e, Stage::Attack, 1), 14); // 2 per step, 28 to go
}

TEST(EnvelopeDecay, ZeroDecayLandsOnSustainAtOnce) {
    EnvelopeState e = makeEnvelope(params(0, 0, 50));
    e.step(1);
    ASSERT_EQ(e.state, Stage::Decay);
    e.step(1);
    EXPECT_EQ(e.state, Stage::Sustain);
    EXPECT_EQ(e.level, 50.0f);
    EXPECT_EQ(e.out, 50.0f);
}

TEST(EnvelopeDecay, FallsGeometricallyToTheSustainLevel) {
    // decay 64: factor 1 - 2^-5.5 per step.
    EnvelopeState e = makeEnvelope(params(0, 64, 32, 64, 64, 64));
    e.step(1);
    ASSERT_EQ(e.state, Stage::Decay);
    const double factor = e.decayMul;
    float previous = e.level;
    const int expected = geometricSteps(128.0, 32.0, factor);
    for (int n = 1; n < expected; ++n) {
        e.step(1);
        ASSERT_EQ(e.state, Stage::Decay) << n;
        EXPECT_NEAR(e.level, 128.0 * std::pow(factor, n), 1e-5 * e.level);
        EXPECT_LT(e.level, previous);
        EXPECT_EQ(e.out, e.level * 0.5f);
        previous = e.level;
    }
    e.step(1);
    EXPECT_EQ(e.state, Stage::Sustain);
    EXPECT_EQ(e.level, 32.0f);
    EXPECT_EQ(e.out, 16.0f);
}

TEST(EnvelopeDecay, ZeroSustainStaysInDecayWhileHeld) {
    // The level approaches 0 but must reach it exactly to count as sustained.
    EnvelopeState e = makeEnvelope(params(0, 100, 0));
    e.step(1);
    float previous = e.level;
    for (int n = 0; n < 2000; ++n) {
        e.step(1);
        ASSERT_EQ(e.state, Stage::Decay) << n;
        ASSERT_LT(e.level, previous) << n;
        ASSERT_GT(e.level, 0.0f) << n;
        previous = e.level;
    }
    EXPECT_LT(e.level, 1.0f);
    // Releasing the key goes to Release and, from this low level, on to Off.
    EXPECT_EQ(stepsWhile(e, Stage::Decay, 0), 1);
    const double fallFrom = e.level;
    const int steps = stepsWhile(e, Stage::Release, 0);
    EXPECT_NEAR(steps, std::log(kSilence / fallFrom) / std::log(e.releaseMul), 1.0);
    EXPECT_EQ(e.state, Stage::Off);
    EXPECT_EQ(e.level, 0.0f);
}

TEST(EnvelopeSustain, SlopeAbove64SwellsToFullAndHolds) {
    EnvelopeState e = makeEnvelope(params(0, 0, 64, 127));
    e.step(1);
    e.step(1);
    ASSERT_EQ(e.state, Stage::Sustain);
    ASSERT_EQ(e.level, 64.0f);
    const int expected = geometricSteps(64.0, 128.0, e.sustainMul);
    for (int n = 1; n <= expected + 20; ++n) {
        e.step(1);
        ASSERT_EQ(e.state, Stage::Sustain) << n;
        if (n < expected) {
            EXPECT_LT(e.level, 128.0f) << n;
        } else {
            EXPECT_EQ(e.level, 128.0f) << n;
        }
    }
}

TEST(EnvelopeSustain, SlopeBelow64FadesOutWhileHeld) {
    EnvelopeState e = makeEnvelope(params(0, 0, 64, 0, 64, 100));
    e.step(1);
    e.step(1);
    ASSERT_EQ(e.state, Stage::Sustain);
    const int expected = geometricSteps(64.0, kSilence, e.sustainMul);
    EXPECT_EQ(stepsWhile(e, Stage::Sustain, 1), expected);
    EXPECT_EQ(e.state, Stage::Off);
    EXPECT_EQ(e.level, 0.0f);
    EXPECT_EQ(e.out, 0.0f);
    // A gate still held finds the envelope Off and attacks again.
    e.step(1);
    EXPECT_EQ(e.state, Stage::Decay);
    EXPECT_EQ(e.level, 128.0f);
}

TEST(EnvelopeSustain, Slope64Holds) {
    EnvelopeState e = makeEnvelope(params(0, 0, 90));
    for (int n = 0; n < 1000; ++n) {
        e.step(1);
    }
    EXPECT_EQ(e.state, Stage::Sustain);
    EXPECT_EQ(e.level, 90.0f);
}

TEST(EnvelopeRelease, FromEveryHeldStage) {
    struct Case {
        Stage stage;
        float level;
    } cases[] = {{Stage::Attack, 25.0f}, {Stage::Decay, 100.0f}, {Stage::Sustain, 60.0f}};
    for (const Case& c : cases) {
        EnvelopeState e = makeEnvelope(params(96, 64, 60, 64, 96, 64));
        e.state = c.stage;
        e.level = c.level;
        e.step(0);
        // The release rule runs in the same step, from the level reached.
        EXPECT_EQ(e.state, Stage::Release) << static_cast<int>(c.stage);
        EXPECT_EQ(e.level, c.level * e.releaseMul);
        EXPECT_EQ(e.out, e.level * 0.5f);
    }
}

TEST(EnvelopeRelease, GateOffDuringAttackReleasesFromTheLevelReached) {
    EnvelopeState e = makeEnvelope(params(96, 64, 60, 64, 64));
    for (int n = 0; n < 100; ++n) {
        e.step(1);
    }
    ASSERT_EQ(e.state, Stage::Attack);
    ASSERT_EQ(e.level, 25.0f); // 100 steps of 0.25
    const int expected = geometricSteps(25.0, kSilence, e.releaseMul);
    EXPECT_EQ(stepsWhile(e, Stage::Release, 0), expected);
    EXPECT_EQ(e.state, Stage::Off);
}

TEST(EnvelopeRelease, FullReleaseTakesTheExpectedSteps) {
    for (float release : {64.0f, 96.0f, 127.0f}) {
        EnvelopeState e = makeEnvelope(params(0, 0, 128, 64, release));
        e.step(1);
        e.step(1);
        ASSERT_EQ(e.state, Stage::Sustain);
        ASSERT_EQ(e.level, 128.0f);
        const int expected = geometricSteps(128.0, kSilence, e.releaseMul);
        EXPECT_EQ(stepsWhile(e, Stage::Sustain, 0), 1);
        const int total = 1 + stepsWhile(e, Stage::Release, 0);
        EXPECT_EQ(total, expected) << release;
        EXPECT_EQ(e.state, Stage::Off);
        EXPECT_EQ(e.out, 0.0f);
    }
    // release 0 is immediate.
    EnvelopeState e = makeEnvelope(params(0, 0, 128, 64, 0));
    e.step(1);
    e.step(0);
    EXPECT_EQ(e.state, Stage::Off);
}

TEST(EnvelopeRelease, GateBackOnAttacksFromTheCurrentLevel) {
    EnvelopeState e = makeEnvelope(params(64, 64, 60));
    e.state = Stage::Release;
    e.level = 40.0f;
    e.step(1);
    EXPECT_EQ(e.state, Stage::Attack);
    EXPECT_EQ(e.level, 42.0f);
}

// The thresholds are exact: 2^-13 itself is silence, the next float above is not;
// 128 itself is full level, the float below is not; reaching the sustain level exactly
// counts as arriving.
TEST(EnvelopeThresholds, ExactBoundaries) {
    const float justAboveSilence = std::nextafter(2.0f * kSilence, 1.0f);
    const float justBelowFull = std::nextafter(127.5f, 0.0f);
    struct Case {
        Stage stage;
        int gate;
        float level;
        Stage after;
        float levelAfter;
    } cases[] = {
        {Stage::Release, 0, 2.0f * kSilence, Stage::Off, 0.0f},
        {Stage::Release, 0, justAboveSilence, Stage::Release, justAboveSilence * 0.5f},
        {Stage::Sustain, 1, 2.0f * kSilence, Stage::Off, 0.0f},
        {Stage::Sustain, 1, justAboveSilence, Stage::Sustain, justAboveSilence * 0.5f},
        {Stage::Decay, 1, 128.0f, Stage::Sustain, 64.0f}, // lands exactly on the sustain level
        {Stage::Decay, 1, 128.0f + 0.00048828125f, Stage::Decay, 64.000244140625f},
        {Stage::Attack, 1, 127.5f, Stage::Decay, 128.0f},
        {Stage::Attack, 1, justBelowFull, Stage::Attack, justBelowFull + 0.5f},
    };
    for (const Case& c : cases) {
        EnvelopeState e = makeEnvelope(params(0, 0, 64, 64, 0, 128));
        e.decayMul = 0.5f;
        e.releaseMul = 0.5f;
        e.sustainMul = 0.5f;
        e.attackStep = 0.5f;
        e.state = c.stage;
        e.level = c.level;
        e.step(c.gate);
        EXPECT_EQ(e.state, c.after) << c.level;
        EXPECT_EQ(e.level, c.levelAfter) << c.level;
        EXPECT_EQ(e.out, c.levelAfter) << c.level;
    }
    // A swelling sustain is capped at exactly 128 without leaving Sustain.
    EnvelopeState e = makeEnvelope(params(0, 0, 0, 64, 0, 128));
    e.sustainMul = 2.0f;
    e.state = Stage::Sustain;
    e.level = 64.0f;
    e.step(1);
    EXPECT_EQ(e.state, Stage::Sustain);
    EXPECT_EQ(e.level, 128.0f);
}

TEST(EnvelopeOutput, ScalesTheLevelByGain) {
    for (float gain : {0.0f, 32.0f, 128.0f}) {
        EnvelopeState e = makeEnvelope(params(64, 64, 60, 64, 64, gain));
        for (int n = 0; n < 10; ++n) {
            e.step(1);
            EXPECT_EQ(e.out, e.level * (gain / 128.0f));
        }
        EXPECT_EQ(e.level, 20.0f);
    }
}

} // namespace
} // namespace minnow

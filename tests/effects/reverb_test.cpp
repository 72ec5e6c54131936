// Reverb against its network analysis: loop gains, the cancelling onset, DC gains, the
// input and damping switches, and the underflow reset of a decayed tail.
#include "synth/effects/reverb.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

#if defined(__SSE_MATH__)
#include <xmmintrin.h>
#endif

namespace minnow {
namespace {

constexpr int32_t kBlock = 128;
constexpr float kBase[6] = {0.96638459f,  0.958186388f, 0.953783929f,
                            0.950933158f, 0.994260073f, 0.998044729f};

std::unique_ptr<ReverbState> makeReverb(const ReverbParams& p) {
    auto r = std::make_unique<ReverbState>();
    std::memset(static_cast<void*>(r.get()), 0, sizeof(ReverbState));
    r->init();
    r->set(p);
    return r;
}

void run(ReverbState& r, const std::vector<float>& bus, std::vector<float>& out) {
    const int32_t frames = static_cast<int32_t>(bus.size());
    for (int32_t i = 0; i < frames; i += kBlock) {
        r.render(bus.data() + i, out.data() + 2 * i, std::min(kBlock, frames - i));
    }
}

void expectFinite(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_TRUE(std::isfinite(v[i])) << "sample " << i;
    }
}

constexpr float kSmallestNormal = 1.17549435e-38f; // 2^-126

bool isSubnormal(float x) {
    return x != 0.0f && std::fabs(x) < kSmallestNormal;
}

// The signal state as raw floats: everything from the positions to the end of the record.
const float* stateBegin(const ReverbState& r) {
    return r.combState;
}
size_t stateFloats() {
    return (sizeof(ReverbState) - offsetof(ReverbState, combState)) / sizeof(float);
}

bool stateIsClear(const ReverbState& r) {
    for (int32_t p : r.positions) {
        if (p != 0) {
            return false;
        }
    }
    const float* f = stateBegin(r);
    for (size_t i = 0; i < stateFloats(); ++i) {
        if (std::bit_cast<uint32_t>(f[i]) != 0) {
            return false;
        }
    }
    return true;
}

bool stateHasSubnormal(const ReverbState& r) {
    const float* f = stateBegin(r);
    for (size_t i = 0; i < stateFloats(); ++i) {
        if (isSubnormal(f[i])) {
            return true;
        }
    }
    return false;
}

// The smallest nonzero magnitude held in the signal state (0 if all zero).
float stateMinMagnitude(const ReverbState& r) {
    float m = INFINITY;
    const float* f = stateBegin(r);
    for (size_t i = 0; i < stateFloats(); ++i) {
        if (f[i] != 0.0f) {
            m = std::min(m, std::fabs(f[i]));
        }
    }
    return std::isinf(m) ? 0.0f : m;
}

TEST(Reverb, Coefficients) {
    auto r = makeReverb({63, 64, 64, 32});
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(r->loopGain[k], kBase[k]) << k;
    }
    EXPECT_EQ(r->inputScale, 0.25f);
    EXPECT_EQ(r->damp, 0.5f);
    EXPECT_EQ(r->outCutCoef, 0.0625f);

    // time 127: e = 1/4; time 0: e = 4096, which underflows the comb gains to zero.
    r->set({127, 128, 128, 128});
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(r->loopGain[k], std::pow(kBase[k], 0.25f)) << k;
    }
    EXPECT_EQ(r->damp, 1.0f);
    EXPECT_EQ(r->outCutCoef, 1.0f);
    r->set({0, 0, 0, 0});
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r->loopGain[k], 0.0f) << k;
    }
    EXPECT_NEAR(r->loopGain[4], std::pow(0.994260073, 4096.0), 1e-15);
    EXPECT_NEAR(r->loopGain[5], std::pow(0.998044729, 4096.0), 1e-8);
}

TEST(Reverb, SetKeepsStateAndClearKeepsCoefficients) {
    auto r = makeReverb({80, 90, 10, 128});
    std::vector<float> bus(3 * kBlock, 0.0f), out(2 * bus.size(), 0.0f);
    bus[0] = 1.0f;
    run(*r, bus, out);
    const auto copy = std::make_unique<ReverbState>(*r);
    r->set({20, 30, 40, 50});
    EXPECT_EQ(0, std::memcmp(r->positions, copy->positions,
                             sizeof(ReverbState) - offsetof(ReverbState, positions)));
    r->set({80, 90, 10, 128});
    r->clear();
    EXPECT_TRUE(stateIsClear(*r));
    EXPECT_EQ(0, std::memcmp(r->loopGain, copy->loopGain, offsetof(ReverbState, positions)));
}

TEST(Reverb, ImpulseOnsetIsSilentUntilComb1Recirculates) {
    // The combs are fed with alternating signs and decay alike, so their sum is exactly 0
    // until comb 1 (the shortest on each side) returns its first echo; with damp 1 that
    // echo reaches the output through both all-passes as g1 * g5 * g6. (Damping between
    // these values lets the comb states underflow before the echo: see the next test.)
    struct Case {
        float time, highCut, lowCut;
    } cases[] = {{63, 128, 0}, {63, 128, 30}, {100, 4, 100}, {5, 128, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.time << " " << c.highCut << " " << c.lowCut);
        auto r = makeReverb({c.time, c.highCut, c.lowCut, 128});
        std::vector<float> bus(4 * 1024, 0.0f), out(2 * bus.size(), 0.0f);
        bus[0] = 1.0f;
        run(*r, bus, out);
        expectFinite(out);
        for (int32_t n = 0; n < 1309; ++n) {
            ASSERT_EQ(out[2 * n], 0.0f) << n;
        }
        for (int32_t n = 0; n < 1327; ++n) {
            ASSERT_EQ(out[2 * n + 1], 0.0f) << n;
        }
        EXPECT_NE(out[2 * 1309], 0.0f);
        EXPECT_NE(out[2 * 1327 + 1], 0.0f);
        if (c.highCut == 128 && c.lowCut == 0) {
            const float g = r->loopGain[0] * r->loopGain[4] * r->loopGain[5];
            EXPECT_FLOAT_EQ(out[2 * 1309], g);
            EXPECT_FLOAT_EQ(out[2 * 1327 + 1], g);
        }
    }
}

TEST(Reverb, LoneImpulseWithPartialDampingUnderflowsBeforeItsFirstEcho) {
    // Until comb 1 recirculates, a comb whose input has stopped decays by (1 - damp) per
    // sample: at damp 0.7 it crosses 2^-126 within about 75 samples, so the first block
    // clears the state and the impulse's echoes never arrive. With damp 1 the states drop
    // straight to exact zeros instead (previous test).
    auto r = makeReverb({63, 90, 30, 128});
    std::vector<float> bus(4096, 0.0f), out(2 * bus.size(), 0.0f);
    bus[0] = 1.0f;
    r->render(bus.data(), out.data(), kBlock);
    EXPECT_TRUE(stateIsClear(*r));
    run(*r, bus, out);
    for (float x : out) {
        ASSERT_EQ(x, 0.0f);
    }
}

TEST(Reverb, SwitchesThatSilenceTheNetwork) {
    // time 0: comb gains 0, the four comb states stay equal and opposite. highCut 0: damp
    // 0, the combs never move from 0. Either way the output is added unchanged.
    struct Case {
        float time, highCut;
    } cases[] = {{0, 100}, {0, 128}, {40, 0}, {127, 0}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.time << " " << c.highCut);
        auto r = makeReverb({c.time, c.highCut, 20, 128});
        std::vector<float> bus(10 * kBlock), out(2 * bus.size());
        for (float& x : bus) {
            x = dist(rng);
        }
        for (float& x : out) {
            x = dist(rng);
        }
        const std::vector<float> before = out;
        run(*r, bus, out);
        EXPECT_EQ(0, std::memcmp(out.data(), before.data(), out.size() * sizeof(float)));
        EXPECT_EQ(r->combState[0], -r->combState[1]);
        EXPECT_EQ(r->combState[2], -r->combState[3]);
        EXPECT_EQ(r->combState[4], -r->combState[5]);
        EXPECT_EQ(r->combState[0], r->combState[2]);
    }
}

TEST(Reverb, InputGainZeroLeavesOnlyTheTail) {
    auto a = makeReverb({90, 128, 5, 128});
    auto b = makeReverb({90, 128, 5, 128});
    std::vector<float> bus(2048, 0.0f), out(2 * bus.size(), 0.0f);
    bus[0] = 1.0f;
    run(*a, bus, out);
    run(*b, bus, out);
    a->set({90, 128, 5, 0});
    std::vector<float> noise(4096), zeros(4096, 0.0f);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = std::sin(static_cast<float>(i) * 0.7f);
    }
    std::vector<float> outA(2 * 4096, 0.0f), outB(2 * 4096, 0.0f);
    run(*a, noise, outA);
    run(*b, zeros, outB);
    EXPECT_EQ(outA, outB);
    EXPECT_GT(std::fabs(outA[2 * 4000]), 0.0f);
}

TEST(Reverb, DcGainOfTheNetworkAndTheLowCut) {
    // A comb settles at u / (1 - g) whatever its damping; the all-passes pass DC at unity;
    // the signs alternate. The low-cut removes the DC entirely.
    for (float lowCut : {0.0f, 64.0f}) {
        SCOPED_TRACE(lowCut);
        auto r = makeReverb({20, 70, lowCut, 64});
        const double u = 0.01 * 0.5;
        const double* none = nullptr;
        (void)none;
        double dc = 0.0;
        for (int k = 0; k < 4; ++k) {
            dc += (k % 2 == 0 ? 1.0 : -1.0) * u / (1.0 - r->loopGain[k]);
        }
        std::vector<float> bus(160000, 0.01f), out(2 * bus.size(), 0.0f);
        run(*r, bus, out);
        expectFinite(out);
        const float expect = lowCut == 0.0f ? static_cast<float>(dc) : 0.0f;
        EXPECT_NEAR(out[out.size() - 2], expect, 1e-5 * std::fabs(dc));
        EXPECT_NEAR(out[out.size() - 1], expect, 1e-5 * std::fabs(dc));
    }
}

// Runs the crafted state one block with no input; true if the state was cleared.
bool tinyValueClears(float value, bool rightSide) {
    auto r = makeReverb({63, 128, 0, 0});
    (rightSide ? r->combRight3[5] : r->combLeft1[0]) = value;
    std::vector<float> bus(kBlock, 0.0f), out(2 * kBlock, 0.0f);
    r->render(bus.data(), out.data(), kBlock);
    const bool cleared = stateIsClear(*r);
    if (!cleared) {
        EXPECT_EQ(r->positions[rightSide ? 8 : 0], kBlock);
    }
    return cleared;
}

TEST(Reverb, BlockProducingASubnormalClearsTheState) {
    // The smallest normal number times comb 1's gain is subnormal; 1e-30 stays normal
    // through every product in one block.
    EXPECT_TRUE(tinyValueClears(kSmallestNormal, false));
    EXPECT_TRUE(tinyValueClears(kSmallestNormal, true));
    EXPECT_TRUE(tinyValueClears(5e-39f, false)); // already subnormal
    EXPECT_FALSE(tinyValueClears(1e-30f, false));
    EXPECT_FALSE(tinyValueClears(1e-30f, true));
}

TEST(Reverb, ExactSubnormalResultsClearTheStateToo) {
    // A subnormal input at input gain 1 and damping 1 is stored in the combs exactly, so
    // no arithmetic underflow is signalled, yet the stored values are subnormal.
    auto r = makeReverb({63, 128, 0, 128});
    std::vector<float> bus(kBlock, 0.0f), out(2 * kBlock, 0.0f);
    bus[5] = 1e-39f;
    r->render(bus.data(), out.data(), kBlock);
    EXPECT_TRUE(stateIsClear(*r));
}

// Fills the reverb with a dense tail, then feeds a block of tiny normal samples that the
// input scale (1/4) turns subnormal; true if that block cleared the state.
bool tinyInputClearsARingingTail() {
    auto r = makeReverb({90, 128, 0, 32});
    std::vector<float> bus(40 * kBlock), out(2 * bus.size(), 0.0f);
    for (size_t i = 0; i < bus.size(); ++i) {
        bus[i] = std::sin(static_cast<float>(i) * 0.37f);
    }
    run(*r, bus, out);
    std::vector<float> tiny(kBlock, 1.4567891e-38f), tinyOut(2 * kBlock, 0.0f);
    r->render(tiny.data(), tinyOut.data(), kBlock);
    return stateIsClear(*r);
}

TEST(Reverb, TinyInputDoesNotClearARingingTail) {
    // The decay test watches the network only: a subnormal product of the input scaling
    // is not the tail running out.
    EXPECT_FALSE(tinyInputClearsARingingTail());
}

// Feeds an impulse and then silence block by block until the state clears. Checks that
// no block before the clear left a subnormal anywhere (state or output), that the clear
// came only once the tail was at the bottom of the normal range, and that the reverb is
// silent afterwards. Returns the block that cleared.
int32_t decayUntilCleared(const ReverbParams& p) {
    auto r = makeReverb(p);
    std::vector<float> bus(kBlock, 0.0f), out(2 * kBlock);
    bus[0] = 1.0f;
    auto before = std::make_unique<ReverbState>();
    for (int32_t block = 0; block < 40000; ++block) {
        *before = *r;
        std::fill(out.begin(), out.end(), 0.0f);
        r->render(bus.data(), out.data(), kBlock);
        bus[0] = 0.0f;
        for (float x : out) {
            EXPECT_TRUE(std::isfinite(x));
        }
        if (stateIsClear(*r)) {
            EXPECT_GT(block, 10);
            // Not early: the smallest value held before the block was within six octaves
            // of the normal range's bottom (room for the cancellation in the all-pass and
            // low-pass differences), allowing for the smallest coefficient the block
            // multiplies by.
            float coef = r->damp;
            for (float g : r->loopGain) {
                coef = std::min(coef, g);
            }
            if (r->outCutCoef != 0.0f) {
                coef = std::min(coef, r->outCutCoef);
            }
            const float smallest = stateMinMagnitude(*before);
            EXPECT_LT(smallest, kSmallestNormal * 64.0f / coef);
            EXPECT_GT(smallest, 0.0f);
            // The next block starts from silence (the positions move on, nothing else).
            std::fill(out.begin(), out.end(), 0.25f);
            r->render(bus.data(), out.data(), kBlock);
            for (float x : out) {
                EXPECT_EQ(x, 0.25f);
            }
            EXPECT_EQ(stateMinMagnitude(*r), 0.0f);
            return block;
        }
        bool subnormalOut = false;
        for (float x : out) {
            subnormalOut |= isSubnormal(x);
        }
        EXPECT_FALSE(subnormalOut) << "block " << block;
        EXPECT_FALSE(stateHasSubnormal(*r)) << "block " << block;
        if (subnormalOut || stateHasSubnormal(*r)) {
            return -1;
        }
    }
    ADD_FAILURE() << "the tail never cleared";
    return -1;
}

TEST(Reverb, DecayedTailClearsAtTheFirstSubnormalBlock) {
    // Damping of 1 or close to 0: the impulse reaches its first echoes (see above).
    const ReverbParams cases[] = {
        {30, 128, 0, 128}, {10, 128, 0, 128}, {30, 3, 0, 100}, {20, 128, 10, 128}};
    for (const ReverbParams& p : cases) {
        SCOPED_TRACE(p.time);
        EXPECT_GT(decayUntilCleared(p), 0);
    }
}

TEST(Reverb, CallersUnderflowFlagIsKept) {
    auto r = makeReverb({63, 100, 10, 128});
    std::vector<float> bus(kBlock, 0.5f), out(2 * kBlock, 0.0f);
    std::feclearexcept(FE_UNDERFLOW);
    r->render(bus.data(), out.data(), kBlock);
    EXPECT_EQ(std::fetestexcept(FE_UNDERFLOW), 0);
    std::feraiseexcept(FE_UNDERFLOW);
    r->render(bus.data(), out.data(), kBlock);
    EXPECT_NE(std::fetestexcept(FE_UNDERFLOW), 0);
    std::feclearexcept(FE_UNDERFLOW);
}

#if defined(__SSE_MATH__)
// With flush-to-zero and denormals-are-zero no subnormal is ever stored, but the
// processor still raises the underflow flag for each flushed result: the tail is still
// recognised and cleared.
class FlushToZero : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u); // FTZ | DAZ
    }
    void TearDown() override { _mm_setcsr(saved_); }
    unsigned saved_ = 0;
};

TEST_F(FlushToZero, TinyResultsStillClearTheState) {
    EXPECT_TRUE(tinyValueClears(kSmallestNormal, false));
    EXPECT_TRUE(tinyValueClears(kSmallestNormal, true));
    EXPECT_FALSE(tinyValueClears(1e-30f, false));
}

TEST_F(FlushToZero, TinyInputDoesNotClearARingingTail) {
    EXPECT_FALSE(tinyInputClearsARingingTail());
}

TEST_F(FlushToZero, DecayedTailStillClears) {
    EXPECT_GT(decayUntilCleared({30, 128, 0, 128}), 0);
    EXPECT_GT(decayUntilCleared({20, 128, 10, 128}), 0);
}
#endif

} // namespace
} // namespace minnow

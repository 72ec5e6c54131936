// Reverb against its network analysis: loop gains, the cancelling onset, DC gains, the
// input and damping switches, and the reset of a decayed tail, which never discards a
// sound still travelling in the lines.
#include "synth/effects/reverb.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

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

bool isNormalSize(float x) {
    return std::fabs(x) >= kSmallestNormal;
}

// The signal state as raw floats: the comb and low-cut states and every line.
const float* stateBegin(const ReverbState& r) {
    return r.combState;
}
size_t stateFloats() {
    return (offsetof(ReverbState, quietFrames) - offsetof(ReverbState, combState)) / sizeof(float);
}

bool stateHasNormalSize(const ReverbState& r) {
    const float* f = stateBegin(r);
    for (size_t i = 0; i < stateFloats(); ++i) {
        if (isNormalSize(f[i])) {
            return true;
        }
    }
    return false;
}

// The network exactly as the unit computes it, sample by sample in single precision,
// but with no reset at all: what the reverb must produce for as long as any sound is
// still travelling in it.
class NetworkWithoutReset {
  public:
    explicit NetworkWithoutReset(const ReverbState& coefficients) : c_(coefficients) {
        for (int32_t k = 0; k < kReverbLineCount; ++k) {
            lines_[k].assign(static_cast<size_t>(kReverbLengths[k]), 0.0f);
        }
    }

    // Adds `frames` stereo frames for the bus samples into `out`.
    void render(const float* bus, float* out, int32_t frames) {
        for (int32_t n = 0; n < frames; ++n) {
            const float u = bus[n] * c_.inputScale;
            for (int side = 0; side < 2; ++side) {
                out[2 * n + side] += side_(side, u);
            }
        }
    }

    bool holdsNormalSize() const {
        for (const auto& line : lines_) {
            for (float x : line) {
                if (isNormalSize(x)) {
                    return true;
                }
            }
        }
        for (float x : comb_) {
            if (isNormalSize(x)) {
                return true;
            }
        }
        return isNormalSize(outCut_[0]) || isNormalSize(outCut_[1]);
    }

  private:
    float read(int32_t k) { return lines_[k][static_cast<size_t>(pos_[k])]; }
    void write(int32_t k, float x) {
        lines_[k][static_cast<size_t>(pos_[k])] = x;
        pos_[k] = pos_[k] + 1 == kReverbLengths[k] ? 0 : pos_[k] + 1;
    }

    float side_(int side, float u) {
        const int32_t l = 6 * side;
        float* s = comb_ + 4 * side;
        for (int k = 0; k < 4; ++k) {
            const float v = read(l + k);
            const float fed = k % 2 == 0 ? (c_.loopGain[k] * v + u) : (c_.loopGain[k] * v - u);
            s[k] = s[k] + c_.damp * (fed - s[k]);
            write(l + k, s[k]);
        }
        const float sum = ((s[0] + s[1]) + s[2]) + s[3];
        float v = read(l + 4);
        const float w1 = sum + c_.loopGain[4] * v;
        write(l + 4, w1);
        const float y1 = v - c_.loopGain[4] * w1;
        v = read(l + 5);
        const float w2 = y1 + c_.loopGain[5] * v;
        write(l + 5, w2);
        const float y2 = v - c_.loopGain[5] * w2;
        float& oc = outCut_[side];
        oc = oc + c_.outCutCoef * (y2 - oc);
        return y2 - oc;
    }

    const ReverbState& c_;
    std::vector<float> lines_[kReverbLineCount];
    int32_t pos_[kReverbLineCount] = {};
    float comb_[8] = {};
    float outCut_[2] = {};
};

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
    // echo reaches the output through both all-passes as g1 * g5 * g6. (With damping in
    // between, the comb states decay into the subnormal range before the echo; the echo
    // comes all the same: see ShortSoundsIntoAnIdleReverbKeepTheirEchoes.)
    struct Case {
        float time, highCut, lowCut;
    } cases[] = {{63, 128, 0}, {63, 128, 30}, {100, 4, 100}, {5, 128, 64}, {63, 90, 30}};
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

// A short sound into an idle reverb: with damping between 0 and 1 a comb whose input
// has stopped decays by (1 - damp) per sample, so its state is subnormal long before
// the sound comes round the loop for the first time. The sound is still in the lines,
// and it must come out: the output equals the network's without any reset, the left
// side is exactly 0 until comb 1's first recirculation at sample 1309 and the right
// until 1327, and sound arrives there.
TEST(Reverb, ShortSoundsIntoAnIdleReverbKeepTheirEchoes) {
    struct Case {
        ReverbParams params;
        int32_t burst; // samples of a full-scale tone, then silence
    } cases[] = {
        {{92, 112, 40, 92}, 1},    {{92, 112, 40, 92}, 256}, {{92, 112, 40, 92}, 1000},
        {{92, 112, 40, 92}, 1200}, {{63, 90, 30, 128}, 1},   {{40, 64, 0, 128}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "time " << c.params.time << " high cut "
                                          << c.params.highCut << " burst " << c.burst);
        auto r = makeReverb(c.params);
        NetworkWithoutReset reference(*r);
        constexpr int32_t kFrames = 40 * kBlock;
        std::vector<float> bus(kFrames, 0.0f);
        for (int32_t n = 0; n < c.burst; ++n) {
            bus[static_cast<size_t>(n)] = std::cos(0.05f * static_cast<float>(n));
        }
        std::vector<float> out(2 * kFrames, 0.0f), expected(2 * kFrames, 0.0f);
        bool sawSubnormal = false;
        for (int32_t start = 0; start < kFrames; start += kBlock) {
            r->render(bus.data() + start, out.data() + 2 * start, kBlock);
            reference.render(bus.data() + start, expected.data() + 2 * start, kBlock);
            sawSubnormal |= stateHasSubnormal(*r);
        }
        EXPECT_TRUE(sawSubnormal) << "the case does not reach the subnormal range";
        EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)));
        for (int32_t n = 0; n < 1309; ++n) {
            ASSERT_EQ(out[2 * n], 0.0f) << n;
        }
        for (int32_t n = 0; n < 1327; ++n) {
            ASSERT_EQ(out[2 * n + 1], 0.0f) << n;
        }
        EXPECT_NE(out[2 * 1309], 0.0f);
        EXPECT_NE(out[2 * 1327 + 1], 0.0f);
        EXPECT_TRUE(stateHasNormalSize(*r));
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

TEST(Reverb, IdleReverbLeftWithOnlySubnormalsClears) {
    // In a reverb that has stored nothing of normal size for a loop length, a block that
    // leaves only subnormal values behind clears the state: the smallest normal number
    // times comb 1's gain is subnormal. 1e-30 stays normal through every product of the
    // block, and it is kept.
    EXPECT_TRUE(tinyValueClears(kSmallestNormal, false));
    EXPECT_TRUE(tinyValueClears(kSmallestNormal, true));
    EXPECT_TRUE(tinyValueClears(5e-39f, false)); // already subnormal
    EXPECT_FALSE(tinyValueClears(1e-30f, false));
    EXPECT_FALSE(tinyValueClears(1e-30f, true));
}

TEST(Reverb, ExactSubnormalResultsClearTheStateToo) {
    // A subnormal input at input gain 1 and damping 1 is stored in the combs exactly (no
    // arithmetic underflow is signalled), and the stored values are what counts.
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

// Feeds `burst` samples of a tone and then silence, block by block, until the state
// clears, alongside the network without any reset. Until the clear the output is the
// reset-free network's, bit for bit; the clear comes only once nothing of normal size
// is left anywhere in the network, and at most 16 blocks (the longest line, 1926
// frames, in whole blocks) after that; afterwards the reverb is silent. Returns the
// block that cleared.
int32_t decayUntilCleared(const ReverbParams& p, int32_t burst, int32_t maxBlocks) {
    auto r = makeReverb(p);
    NetworkWithoutReset reference(*r);
    std::vector<float> bus(kBlock), out(2 * kBlock), expected(2 * kBlock);
    int32_t firstBlockWithoutNormal = -1;
    for (int32_t block = 0; block < maxBlocks; ++block) {
        for (int32_t i = 0; i < kBlock; ++i) {
            const int32_t n = block * kBlock + i;
            bus[static_cast<size_t>(i)] = n < burst ? std::cos(0.37f * static_cast<float>(n)) : 0.0f;
        }
        std::fill(out.begin(), out.end(), 0.0f);
        std::fill(expected.begin(), expected.end(), 0.0f);
        r->render(bus.data(), out.data(), kBlock);
        reference.render(bus.data(), expected.data(), kBlock);
        EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)))
            << "block " << block;
        // The whole-state scan is slow; the tail is still far above the subnormal range
        // while the unit's own comb states are.
        const bool combsTiny = !isNormalSize(r->combState[0]) || !isNormalSize(r->combState[4]);
        if (firstBlockWithoutNormal < 0 && combsTiny && !reference.holdsNormalSize()) {
            firstBlockWithoutNormal = block;
        }
        if (stateIsClear(*r)) {
            EXPECT_GE(firstBlockWithoutNormal, 0) << "cleared with sound still in the lines";
            EXPECT_LE(block, firstBlockWithoutNormal + 16) << "cleared late";
            std::fill(out.begin(), out.end(), 0.25f);
            std::fill(bus.begin(), bus.end(), 0.0f);
            for (int32_t after = 0; after < 20; ++after) {
                r->render(bus.data(), out.data(), kBlock);
            }
            for (float x : out) {
                EXPECT_EQ(x, 0.25f);
            }
            EXPECT_EQ(stateMinMagnitude(*r), 0.0f);
            return block;
        }
    }
    ADD_FAILURE() << "the tail never cleared";
    return -1;
}

TEST(Reverb, DecayedTailClearsOnceNothingOfNormalSizeIsLeft) {
    struct Case {
        ReverbParams params;
        int32_t burst;
    } cases[] = {
        {{30, 128, 0, 128}, 1},    {{10, 128, 0, 128}, 1},   {{30, 3, 0, 100}, 1},
        {{20, 128, 10, 128}, 1},   {{30, 112, 40, 92}, 4000}, {{63, 100, 20, 128}, 20000},
        {{92, 112, 40, 92}, 44100}, // the song's settings: clears after about 178 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "time " << c.params.time << " high cut "
                                          << c.params.highCut << " burst " << c.burst);
        EXPECT_GT(decayUntilCleared(c.params, c.burst, 70000), 0);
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

} // namespace
} // namespace minnow

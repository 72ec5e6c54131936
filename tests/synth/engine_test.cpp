// The engine frame: block loop, serving frames, the arithmetic mode.
#include "synth/engine.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "synth/units/seed.h"
#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

using testing::EngineSetup;
using testing::renderFrames;
using testing::send;
using testing::sinePatch;

#if defined(__SSE__) || defined(__x86_64__)
constexpr unsigned kFlushToZero = 0x8000u;
constexpr unsigned kDenormalsAreZero = 0x0040u;
#endif

bool allZero(const std::vector<float>& v, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (v[i] != 0.0f) {
            return false;
        }
    }
    return true;
}

TEST(Engine, SilentAfterInit) {
    EngineSetup setup({sinePatch()});
    EXPECT_EQ(engine.framesLeft, 0);
    for (int v = 0; v < kVoices; ++v) {
        EXPECT_EQ(engine.voiceMap[v], -1);
    }
    EXPECT_EQ(engine.controls[3].controller(7), 127);
    EXPECT_EQ(engineBlockLength(), 128);
    const auto out = renderFrames(1000);
    EXPECT_TRUE(allZero(out, 0, out.size()));
}

TEST(Engine, PiecesOfABlockMatchOneRequest) {
    auto run = [](std::initializer_list<uint32_t> pieces) {
        useFixedSeeds(5);
        EngineSetup setup({sinePatch()});
        send({0x90, 69, 100});
        std::vector<float> out;
        for (uint32_t n : pieces) {
            const auto part = renderFrames(n);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    const auto whole = run({150});
    EXPECT_EQ(run({50, 50, 50}), whole);
    EXPECT_EQ(run({128, 22}), whole);
    EXPECT_EQ(run({1, 127, 1, 21}), whole);

    useFixedSeeds(5);
    EngineSetup setup({sinePatch()});
    send({0x90, 69, 100});
    renderFrames(50);
    EXPECT_EQ(engine.framesLeft, 78);
    renderFrames(78);
    EXPECT_EQ(engine.framesLeft, 0); // the next block waits for a request
    renderFrames(22);
    EXPECT_EQ(engine.framesLeft, 106);
}

TEST(Engine, ZeroFramesChangesNothing) {
    EngineSetup setup({sinePatch()});
    send({0x90, 60, 100});
    renderFrames(10);
    static SynthEngine before;
    std::memcpy(static_cast<void*>(&before), &engine, sizeof engine);
    engineRender(nullptr, 0);
    EXPECT_EQ(std::memcmp(&before, &engine, sizeof engine), 0);
}

TEST(Engine, ANoteIsHeardFromTheNextBlockBoundary) {
    for (uint32_t eventFrame : {0u, 1u, 50u, 127u, 128u, 200u}) {
        EngineSetup setup({sinePatch()});
        auto out = renderFrames(eventFrame);
        send({0x90, 69, 100});
        const auto rest = renderFrames(600);
        out.insert(out.end(), rest.begin(), rest.end());
        const uint32_t boundary = (eventFrame + 127) / 128 * 128;
        EXPECT_TRUE(allZero(out, 0, 2 * boundary)) << eventFrame;
        // The amplitude ramps up from 0, so the block's second frame is the first
        // that can sound.
        EXPECT_NE(out[2 * (boundary + 1)], 0.0f) << eventFrame;
    }
}

TEST(Engine, FinishedVoiceIsFreedBeforeTheMix) {
    PatchData patch = sinePatch();
    patch.voice[kEnvelope1 + 4] = 0; // release in one step
    EngineSetup setup({patch});
    send({0x90, 60, 100});
    renderFrames(256);
    EXPECT_EQ(engine.voiceMap[0], 0);
    send({0x80, 60, 0});
    const float amplitude = engine.voices[0].amplitude;
    renderFrames(128);
    EXPECT_EQ(engine.voiceMap[0], -1);
    EXPECT_EQ(engine.voices[0].amplitude, amplitude); // not rendered in that block
}

// The engine computes with IEEE gradual underflow. A held note with sustain 0 and a
// decay above 0 falls towards 0 but only reaches the subnormal range, so it stays in
// Decay and keeps its voice for as long as the key is held; flushing tiny levels to
// zero would end it (after 4,128 steps at decay 64) and free the voice under the key.
TEST(Engine, HeldNoteWithZeroSustainKeepsItsVoice) {
    PatchData patch = sinePatch(2);
    patch.voice[kEnvelope1 + 1] = 64; // decay
    patch.voice[kEnvelope1 + 2] = 0;  // sustain
    EngineSetup setup({patch});
    send({0x90, 60, 100});
    for (int block = 0; block < 6000; ++block) {
        renderFrames(128);
    }
    const EnvelopeState& env = engine.voices[0].envelopes[0];
    EXPECT_EQ(engine.voiceMap[0], 0);
    EXPECT_EQ(env.state, EnvelopeStage::Decay);
    EXPECT_GT(env.level, 0.0f);
    EXPECT_LT(env.level, 1.17549435e-38f); // subnormal
    // The next note on the channel therefore takes the second voice.
    send({0x90, 62, 100});
    EXPECT_EQ(engine.voiceMap[1], 0);
    EXPECT_EQ(engine.voices[0].note, 60);
    // Releasing the key ends the note as usual.
    send({0x80, 60, 0});
    renderFrames(2 * 128);
    EXPECT_EQ(engine.voiceMap[0], -1);
}

TEST(Engine, CallerFloatingPointEnvironmentIsRestored) {
    auto run = [](bool hostileCaller) {
        useFixedSeeds(9);
        // Notes with sustain 0 that decay into the subnormal range while held, where
        // flushing tiny values to zero would change the output.
        PatchData fading = sinePatch();
        fading.voice[kEnvelope1 + 1] = 20; // decay
        fading.voice[kEnvelope1 + 2] = 0;  // sustain
        EngineSetup setup({fading});
        if (hostileCaller) {
            std::fesetround(FE_UPWARD);
            std::feclearexcept(FE_ALL_EXCEPT);
            std::feraiseexcept(FE_DIVBYZERO);
#if defined(__SSE__) || defined(__x86_64__)
            _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#endif
        }
        send({0x90, 61, 90, 64, 80});
        const auto out = renderFrames(80000);
        if (hostileCaller) {
#if defined(__SSE__) || defined(__x86_64__)
            EXPECT_EQ(_mm_getcsr() & (kFlushToZero | kDenormalsAreZero),
                      kFlushToZero | kDenormalsAreZero);
            _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
#endif
            EXPECT_EQ(std::fegetround(), FE_UPWARD);
            EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_DIVBYZERO);
            std::fesetround(FE_TONEAREST);
            std::feclearexcept(FE_ALL_EXCEPT);
        }
        return out;
    };
    const auto reference = run(false);
    EXPECT_EQ(run(true), reference); // the engine computed in its own mode
}

} // namespace
} // namespace minnow

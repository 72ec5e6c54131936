// The voice: pan, filter routing and balance, amplitude ramp, note start.
#include "synth/voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

// Working parameters of the sine test patch, as floats.
std::vector<float> sineParams() {
    // voiceSetParams takes a float array, so the patch's voice bytes are widened one by one.
    const PatchData patch = testing::sinePatch();
    return std::vector<float>(patch.voice.begin(), patch.voice.end());
}

struct VoiceFixture : ::testing::Test {
    Voice voice;
    void SetUp() override {
        // The whole voice is zeroed first, so any field voiceInit does not set starts at zero in
        // every test.
        std::memset(static_cast<void*>(&voice), 0, sizeof voice);
        voiceInit(voice);
    }
};

// The cases follow left = sqrt((128 - pan) / 128) and right = sqrt(pan / 128), so left² + right²
// stays 1: pan 64 gives sqrt(0.5) on both sides.
TEST_F(VoiceFixture, ConstantPowerPan) {
    struct Case {
        float pan, left, right;
    } cases[] = {
        {0.0f, 1.0f, 0.0f},
        {64.0f, std::sqrt(0.5f), std::sqrt(0.5f)},
        {127.0f, std::sqrt(1.0f / 128.0f), std::sqrt(127.0f / 128.0f)},
        {128.0f, 0.0f, 1.0f},
    };
    auto p = sineParams();
    for (const Case& c : cases) {
        p[kPan] = c.pan;
        voiceSetParams(voice, p.data());
        EXPECT_FLOAT_EQ(voice.gainLeft, c.left) << c.pan;
        EXPECT_FLOAT_EQ(voice.gainRight, c.right) << c.pan;
    }
}

// At balance 64 or above the cases follow w1 = (128 - balance) / 64 with w2 = 1: 127 gives 1/64,
// and 63.6 gives 64.4 / 64.
TEST_F(VoiceFixture, BalanceWeights) {
    struct Case {
        float balance, w1, w2;
    } cases[] = {
        {64.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {127.0f, 1.0f / 64.0f, 1.0f}, {128.0f, 0.0f, 1.0f},
        {63.6f, 1.0f + 0.4f / 64.0f, 1.0f}, // d rounds to 0: the filter-1 formula
    };
    auto p = sineParams();
    for (const Case& c : cases) {
        p[kBalance] = c.balance;
        voiceSetParams(voice, p.data());
        EXPECT_FLOAT_EQ(voice.filter1Weight, c.w1) << c.balance;
        EXPECT_FLOAT_EQ(voice.filter2Weight, c.w2) << c.balance;
    }
}

// Renders one block of a voice at full amplitude and returns the left channel.
std::vector<float> renderVoice(Voice& voice, const std::vector<float>& p) {
    voiceSetParams(voice, p.data());
    // Unit amplitude with no ramp and a left gain of 1 make the left channel show the filtered
    // oscillator signal directly.
    voice.amplitude = 1.0f;
    voice.amplitudeStep = 0.0f;
    voice.gainLeft = 1.0f;
    // The shared buffer is cleared so the block read back holds only this voice.
    std::memset(buffers.channelBuf, 0, sizeof buffers.channelBuf);
    voiceRender(voice, 128);
    std::vector<float> left(128);
    for (int i = 0; i < 128; ++i) {
        left[i] = buffers.channelBuf[2 * i];
    }
    return left;
}

TEST(VoiceRouting, ParallelSumsSerialChainsAndSingleIgnoresFilterTwo) {
    auto p = sineParams();
    p[kFilter1] = 1; // low pass
    p[kFilter1 + 1] = 70;
    p[kFilter2] = 3; // high pass
    p[kFilter2 + 1] = 90;

    // Each render gets its own fresh voice, so filter state from one routing never carries into
    // the next.
    auto fresh = [] {
        Voice v;
        std::memset(static_cast<void*>(&v), 0, sizeof v);
        voiceInit(v);
        v.note = 60;
        return v;
    };
    Voice a = fresh();
    p[kRouting] = 0;
    const auto single = renderVoice(a, p);
    EXPECT_EQ(a.filters[1].low, 0.0f); // filter 2 untouched
    EXPECT_EQ(a.filters[1].band, 0.0f);

    Voice b = fresh();
    p[kRouting] = 2;
    // Balance 64 weights both filters by 1, so the parallel output should be the plain sum of the
    // two filters.
    p[kBalance] = 64;
    const auto parallel = renderVoice(b, p);
    // Filter 1 alone plus filter 2 alone, each fed the oscillator mix.
    Voice c = fresh();
    p[kRouting] = 0;
    auto onlyTwo = p;
    // Filter 2's type and setting are copied into filter 1's slot under single routing, to hear
    // filter 2 alone.
    onlyTwo[kFilter1] = onlyTwo[kFilter2];
    onlyTwo[kFilter1 + 1] = onlyTwo[kFilter2 + 1];
    const auto second = renderVoice(c, onlyTwo);
    for (int i = 0; i < 128; ++i) {
        EXPECT_NEAR(parallel[i], single[i] + second[i], 1e-6f) << i;
    }

    for (float routing : {1.0f, 3.0f, 77.0f}) {
        Voice d = fresh();
        p[kRouting] = routing;
        const auto serial = renderVoice(d, p);
        // A nonzero filter 2 state shows the second filter actually ran.
        EXPECT_NE(d.filters[1].low, 0.0f) << routing;
        EXPECT_NE(serial, single) << routing;
        Voice e = fresh();
        // A second fresh voice must give the same block, which rules out differences coming from
        // earlier state.
        EXPECT_EQ(renderVoice(e, p), serial) << "any routing other than 0 and 2 is serial";
    }
}

TEST_F(VoiceFixture, AmplitudeRampsFromItsCurrentValue) {
    auto p = sineParams();
    voiceSetParams(voice, p.data());
    voice.amplitude = 0.5f;
    voiceStartNote(voice, 60, 100);
    voiceStep(voice);
    // Attack 0 reaches 128 in one step; gain 127 makes the target 127/128.
    const float target = 128.0f * (127.0f / 128.0f) / 128.0f;
    EXPECT_FLOAT_EQ(voice.amplitudeStep, (target - 0.5f) / 128.0f);
    std::memset(buffers.channelBuf, 0, sizeof buffers.channelBuf);
    voiceRender(voice, 128);
    // The tolerance covers float rounding over 128 added steps.
    EXPECT_NEAR(voice.amplitude, target, 1e-5f);
}

TEST_F(VoiceFixture, NoteStartKeepsLevelsAndResetsPhasesOnlyWhenAsked) {
    auto p = sineParams();
    voiceSetParams(voice, p.data());
    // The envelope level and phase are preset to nonzero values, so the test can see that note
    // start leaves them alone.
    voice.envelopes[0].level = 40.0f;
    voice.oscillators[0].phase = 12345;
    voiceStartNote(voice, 72, 90);
    EXPECT_EQ(voice.envelopes[0].state, EnvelopeStage::Attack);
    EXPECT_EQ(voice.envelopes[0].level, 40.0f);
    EXPECT_EQ(voice.oscillators[0].phase, 12345u);
    EXPECT_EQ(voice.oscillators[0].notePitch, 72.0f);
    EXPECT_EQ(voice.gate, 1);
    EXPECT_EQ(voice.velocity, 90.0f);

    // With phase reset on, the same call must zero the phase and set the increment for the new
    // note.
    p[kPhaseReset] = 1;
    voiceSetParams(voice, p.data());
    voiceStartNote(voice, 60, 90);
    EXPECT_EQ(voice.oscillators[0].phase, 0u);
    EXPECT_EQ(voice.oscillators[0].increment, 12740060u); // note 60: pitchBase
}

TEST_F(VoiceFixture, ReleaseBeforeTheFirstStepNeverAttacks) {
    auto p = sineParams();
    voiceSetParams(voice, p.data());
    voiceStartNote(voice, 60, 100);
    // The release comes before any step, so the first step takes the envelope straight to Off.
    voiceRelease(voice);
    voiceStep(voice);
    EXPECT_EQ(voice.envelopes[0].state, EnvelopeStage::Off);
}

} // namespace
} // namespace minnow

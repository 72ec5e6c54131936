// The per-block parameter rebuild and the modulation matrix.
#include "synth/patch.h"

#include <gtest/gtest.h>

#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

using testing::EngineSetup;
using testing::renderFrames;
using testing::send;
using testing::sinePatch;

TEST(VoiceUpdateParams, WithoutEntriesTheWorkingValuesAreTheBytes) {
    PatchData patch = sinePatch();
    for (int i = 0; i < kVoiceParamCount; ++i) {
        patch.voice[i] = static_cast<uint8_t>((i * 37) % 128);
    }
    patch.voice[kEnvelope1] = 0; // keep the voice alive
    patch.voice[kEnvelope1 + 2] = 127;
    patch.voice[kEnvelope1 + 3] = 64;
    EngineSetup setup({patch});
    send({0x90, 60, 100});
    renderFrames(128);
    for (int i = 0; i < kVoiceParamCount; ++i) {
        EXPECT_EQ(engine.voiceParams[0][i], static_cast<float>(patch.voice[i])) << i;
    }
}

struct MatrixCase {
    const char* name;
    uint8_t byte;                          // the destination's patch byte
    std::vector<PatchModulation> entries;  // all aimed at the destination
    float expected;
};

// Destination: envelope 2's gain, which nothing else reads.
constexpr uint8_t kProbe = kEnvelope2 + 5;

TEST(VoiceUpdateParams, MatrixValuesAndClampingOrder) {
    const MatrixCase cases[] = {
        {"velocity 100 at full depth", 0, {{0, 127, kProbe}}, 98.4375f},
        {"clamped at 128, one above the largest byte", 120, {{0, 127, kProbe}}, 128.0f},
        {"each step clamped: -50 then +30 gives 30", 0, {{1, 32, kProbe}, {2, 96, kProbe}}, 30.0f},
        {"key position of note 60 is 24", 64, {{12, 96, kProbe}}, 76.0f},
        {"amount 64 changes nothing", 50, {{0, 64, kProbe}, {200, 64, kProbe}}, 50.0f},
        {"controller 7 at 127", 0, {{7, 89, kProbe}}, 49.609375f},
    };
    for (const MatrixCase& c : cases) {
        PatchData patch = sinePatch();
        patch.voice[kProbe] = c.byte;
        patch.modulations = c.entries;
        EngineSetup setup({patch});
        send({0xB0, 1, 100, 2, 60});
        send({0x90, 60, 100});
        renderFrames(1); // the block update reads the new note's velocity
        EXPECT_FLOAT_EQ(engine.voiceParams[0][kProbe], c.expected) << c.name;
    }
}

TEST(VoiceUpdateParams, AtNoteStartSourcesStillReadThePreviousNote) {
    PatchData patch = sinePatch();
    patch.modulations = {{0, 127, kProbe}, {12, 96, kProbe + 0}};
    patch.voice[kProbe] = 10;
    EngineSetup setup({patch});
    send({0x90, 30, 100});
    // Assignment updated the parameters with velocity 0 and note 0 (after init):
    // 10 + 0, then 10 + (0 - 48) * 2 * 0.5 = -38, clamped to 0.
    EXPECT_FLOAT_EQ(engine.voiceParams[0][kProbe], 0.0f);
    renderFrames(1);
    // Now velocity 100 and note 30: 10 + 98.4375 = 108.4375, then - 18.
    EXPECT_FLOAT_EQ(engine.voiceParams[0][kProbe], 90.4375f);
}

TEST(ChannelUpdateParams, OnlyControllerSourcesReachTheChannel) {
    PatchData patch = sinePatch();
    patch.channel[kChannelVolume] = 0;
    patch.channel[kReverbSend] = 10;
    patch.modulations = {
        {7, 89, 59},       // channel volume from controller 7
        {0, 127, 60},      // velocity: ignored for a channel
        {8, 127, 60},      // envelope: ignored for a channel
        {12, 127, 60},     // key: ignored for a channel
        {1, 127, 84},      // beyond the last destination
        {3, 96, 61},       // delay send from controller 3
    };
    EngineSetup setup({patch});
    send({0xB0, 3, 40});
    renderFrames(1);
    const float* c = engine.channelParams[0];
    EXPECT_FLOAT_EQ(c[kChannelVolume], 49.609375f);
    EXPECT_FLOAT_EQ(c[kReverbSend], 10.0f);
    EXPECT_FLOAT_EQ(c[kDelaySend], 20.0f);
    EXPECT_FLOAT_EQ(engine.channels[0].channelGain, 49.609375f / 128.0f * 0.6f);
}

TEST(ChannelUpdateParams, VoiceEntriesLeaveTheChannelAlone) {
    PatchData patch = sinePatch();
    patch.modulations = {{1, 127, kPan}};
    EngineSetup setup({patch});
    send({0xB0, 1, 127});
    renderFrames(1);
    EXPECT_EQ(engine.channelParams[0][kChannelVolume], 127.0f);
}

} // namespace
} // namespace minnow

// The per-block parameter rebuild and the modulation matrix.
#include "synth/patch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/synth/random_song.h"
#include "tests/synth/synth_fixture.h"
#include "synth/voice_lanes.h"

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

// The per-block updates redo only the unit sets whose inputs changed. Forgetting
// every cache before every block recomputes everything; the output must not differ
// by a bit, on every render path.
TEST(ParameterCaching, GivesTheBitsOfRecomputingEverything) {
    const RenderPath saved = renderPath();
    const int32_t rates[] = {44100, 48000, 22050, 96000};
    for (uint32_t seed = 101; seed <= 112; ++seed) {
        const testing::Scenario s = testing::randomScenario(seed, rates[seed % 4]);
        for (int p = 0; p < kRenderPathCount; ++p) {
            if (!renderPathSet(static_cast<RenderPath>(p))) {
                continue;
            }
            const std::vector<float> cached = testing::render(s, 80);
            const std::vector<float> fresh = testing::render(s, 80, [](float* out, uint32_t frames) {
                for (uint32_t f = 0; f < frames; ++f) {
                    std::memset(static_cast<void*>(engine.voiceCache), 0, sizeof engine.voiceCache);
                    std::memset(static_cast<void*>(engine.channelCache), 0, sizeof engine.channelCache);
                    std::memset(static_cast<void*>(engine.channelInputs), 0, sizeof engine.channelInputs);
                    engineRender(out + 2 * f, 1);
                }
            });
            ASSERT_EQ(cached.size(), fresh.size());
            ASSERT_EQ(std::memcmp(cached.data(), fresh.data(), sizeof(float) * cached.size()), 0)
                << "seed " << seed << ", path " << p;
        }
    }
    renderPathSet(saved);
}

// A unit set skipped or not, the whole voice record comes out the same: random
// parameter blocks that change a few values at a time, with note starts between.
TEST(ParameterCaching, CachedVoiceSetLeavesTheRecordOfAFullSet) {
    std::mt19937 rng(7);
    Voice plain, cached;
    std::memset(static_cast<void*>(&plain), 0, sizeof plain);
    voiceInit(plain);
    cached = plain;
    VoiceParamCache cache{};
    float p[kVoiceParamCount];
    for (float& x : p) {
        x = static_cast<float>(rng() % 129);
    }
    for (int step = 0; step < 3000; ++step) {
        const int changes = static_cast<int>(rng() % 3);
        for (int c = 0; c < changes; ++c) {
            p[rng() % kVoiceParamCount] = static_cast<float>(rng() % 1290) * 0.1f;
        }
        if (rng() % 16 == 0) {
            const int note = static_cast<int>(rng() % 128);
            voiceStartNote(plain, note, 100);
            voiceStartNote(cached, note, 100);
            cache.valid = 0; // as the engine does after a note start
        }
        voiceSetParams(plain, p);
        voiceSetParamsCached(cached, p, cache);
        ASSERT_EQ(std::memcmp(&plain, &cached, sizeof plain), 0) << "step " << step;
    }
}

TEST(ParameterCaching, CachedChannelSetLeavesTheRecordOfAFullSet) {
    std::mt19937 rng(8);
    static ChannelStrip plain, cached; // the compressor's rings are large
    std::memset(static_cast<void*>(&plain), 0, sizeof plain);
    channelInit(plain);
    cached = plain;
    ChannelParamCache cache{};
    float c[kChannelParamCount];
    for (float& x : c) {
        x = static_cast<float>(rng() % 129);
    }
    for (int step = 0; step < 2000; ++step) {
        if (rng() % 2 == 0) {
            c[rng() % kChannelParamCount] = static_cast<float>(rng() % 129);
        }
        c[kChannelCompressor] = static_cast<float>(rng() % 3); // the mode word moves often
        channelSetParams(plain, c);
        channelSetParamsCached(cached, c, cache);
        ASSERT_EQ(std::memcmp(&plain, &cached, sizeof plain), 0) << "step " << step;
    }
}

// A channel without voices renders nothing, but a controller that changes its
// compressor's mode still resets the compressor at once, and changing it back
// resets it again: the reset does not wait for the channel's next note.
TEST(ParameterCaching, SilentChannelsStillResetTheirCompressor) {
    PatchData patch = sinePatch(1);
    patch.channel[kChannelCompressor] = 1;      // peak
    patch.channel[kChannelCompressor + 4] = 0;  // lowest threshold: it works hard
    patch.voice[kEnvelope1 + 4] = 0;            // release in one step
    patch.modulations = {{1, 127, static_cast<uint8_t>(kFirstChannelDestination + kChannelCompressor)}};
    EngineSetup setup({patch});
    send({0x90, 60, 100});
    renderFrames(128 * 20);
    send({0x80, 60, 0});
    renderFrames(128 * 40); // the voice ends; the channel falls silent
    ASSERT_EQ(testing::ownedBy(0), 0);
    const CompressorState& comp = engine.channels[0].compressor;
    ASSERT_GT(comp.peak[0], 0.0f) << "the detector holds a level";
    const float held = comp.peak[0];
    renderFrames(128 * 4);
    EXPECT_EQ(comp.peak[0], held) << "a silent channel's compressor does not move";

    send({0xB0, 1, 127}); // modulation wheel: mode 1 + 1.98 rounds to 3, RMS
    renderFrames(128);
    EXPECT_EQ(comp.peak[0], 0.0f);
    EXPECT_EQ(comp.smoothGain[0], 1.0f);
    const int32_t rmsWord = comp.modeWord;
    // Back to peak for one block: a second reset, which leaves the same state.
    send({0xB0, 1, 0});
    renderFrames(128);
    EXPECT_NE(comp.modeWord, rmsWord);
    EXPECT_EQ(comp.lastMode, comp.modeWord);
}

} // namespace
} // namespace minnow

// Pitch bend: the channel's bend as a modulation source, and each voice's glide to
// it on held notes and release tails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/engine.h"
#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

using testing::EngineSetup;
using testing::renderFrames;
using testing::send;
using testing::sinePatch;

constexpr int kBlock = 128;
constexpr uint8_t kHalfSemitones = 96; // amount 96: the source's units are half semitones

constexpr uint8_t kTwoSemitones = 65;  // amount 65: the wheel's ends bend two semitones

// The sine patch with the pitch source on voiceTranspose.
PatchData bendingSine(uint8_t amount = kHalfSemitones) {
    PatchData p = sinePatch();
    p.modulations.push_back({kSourcePitch, amount, kVoiceTranspose});
    return p;
}

TEST(PitchBend, MessagesSetTheChannelsBendFromItsFourteenBits) {
    EngineSetup setup({sinePatch()});
    struct Case {
        uint8_t low, high;
        float bend;
    };
    const Case cases[] = {{0, 64, 0.0f},  {0, 0, -128.0f}, {127, 127, 8191.0f / 64.0f},
                          {0, 96, 64.0f}, {1, 64, 1.0f / 64.0f}};
    for (const Case& c : cases) {
        send({0xE3, c.low, c.high});
        EXPECT_EQ(engine.pitchBend[3], c.bend) << int(c.low) << " " << int(c.high);
    }
    EXPECT_EQ(engine.pitchBend[2], 0.0f); // other channels keep theirs
    send({0xE2, 0, 0, 0x7F, 0x7F});       // running status: the second bend wins
    EXPECT_EQ(engine.pitchBend[2], 8191.0f / 64.0f);
    send({0xC2, 0}); // a program change leaves the bend where it is
    EXPECT_EQ(engine.pitchBend[2], 8191.0f / 64.0f);
}

TEST(PitchBend, HeldNotesAndReleaseTailsGlideToTheBendAndNewNotesStartOnIt) {
    EngineSetup setup({bendingSine()});
    send({0x90, 60, 100});
    renderFrames(kBlock);
    send({0x80, 60, 0}); // the release tail bends too
    send({0xE0, 0, 0x50}); // +32 units: 16 semitones
    std::vector<float> path;
    for (int block = 0; block < 20 && engine.voiceMap[0] == 0; ++block) {
        renderFrames(kBlock);
        path.push_back(engine.voicePitch[0]);
        // The working transpose is the patch's 64 plus half the voice's pitch.
        EXPECT_EQ(engine.voiceParams[0][kVoiceTranspose], 64.0f + path.back() * 0.5f);
    }
    ASSERT_GE(path.size(), 16u);
    EXPECT_EQ(path[0], 16.0f); // half the way at each block
    EXPECT_EQ(path[1], 24.0f);
    EXPECT_EQ(path[2], 28.0f);
    EXPECT_EQ(path[15], 32.0f); // then exactly there
    EXPECT_EQ(engine.voices[0].gate, 0);

    send({0x90, 64, 100}); // a new note sounds at the bend at once
    EXPECT_EQ(engine.voicePitch[1], 32.0f);
    EXPECT_EQ(engine.voiceParams[1][kVoiceTranspose], 80.0f);
}

// Largest step between neighbouring samples of the left side.
float largestStep(const std::vector<float>& stereo) {
    float step = 0.0f;
    for (size_t i = 2; i < stereo.size(); i += 2) {
        step = std::max(step, std::fabs(stereo[i] - stereo[i - 2]));
    }
    return step;
}

TEST(PitchBend, SweepsAndJumpsStayAsSmoothAsTheirHighestSteadyNote) {
    // A sine's largest step between samples grows with its frequency; a click or a
    // broken phase would stand far above that of the highest pitch reached.
    EngineSetup setup({bendingSine(kTwoSemitones)});
    send({0xE0, 0x7F, 0x7F});
    send({0x90, 69, 127});
    renderFrames(40 * kBlock);
    const float steady = largestStep(renderFrames(100 * kBlock));

    EngineSetup again({bendingSine(kTwoSemitones)});
    send({0xE0, 0, 0});
    send({0x90, 69, 127});
    renderFrames(40 * kBlock);
    std::vector<float> swept;
    for (int value = 0; value < 16384; value += 512) { // up from the bottom in steps
        send({0xE0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7)});
        const std::vector<float> part = renderFrames(3 * kBlock + 17);
        swept.insert(swept.end(), part.begin(), part.end());
    }
    send({0xE0, 0, 0}); // the whole way down and up again at once
    std::vector<float> part = renderFrames(kBlock);
    swept.insert(swept.end(), part.begin(), part.end());
    send({0xE0, 0x7F, 0x7F});
    part = renderFrames(20 * kBlock);
    swept.insert(swept.end(), part.begin(), part.end());
    EXPECT_GT(steady, 0.01f);
    EXPECT_LE(largestStep(swept), steady * 1.02f);
}

} // namespace
} // namespace minnow

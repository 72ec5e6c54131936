// Channel strips, send buses and the master section.
#include "synth/mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

using testing::EngineSetup;
using testing::quietGlobals;
using testing::renderFrames;
using testing::send;
using testing::sinePatch;

TEST(MixBlock, ChannelWithoutVoicesLeavesEverythingUntouched) {
    std::vector<PatchData> patches(2, sinePatch());
    patches[1].channel[kReverbSend] = 127;
    patches[1].channel[kChannelModDelay] = 100; // chorus on
    EngineSetup setup(patches);
    send({0xC1, 1});
    const ModDelayState delayBefore = engine.channels[1].modDelay;
    mixBlock(128);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(buffers.masterBuf[i], 0.0f);
    }
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(buffers.reverbBus[i], 0.0f);
        ASSERT_EQ(buffers.delayBus[i], 0.0f);
    }
    EXPECT_EQ(engine.channels[1].modDelay.writePos, delayBefore.writePos);
    EXPECT_EQ(engine.channels[1].modDelay.phase, delayBefore.phase);
}

TEST(ChannelStrip, SendsFollowTheChannelVolume) {
    PatchData patch = sinePatch();
    patch.channel[kChannelVolume] = 0;
    patch.channel[kReverbSend] = 127;
    patch.channel[kDelaySend] = 127;
    patch.modulations = {{7, 127, 59}}; // volume from controller 7
    EngineSetup setup({patch});
    send({0xB0, 7, 0, 0x90, 60, 100});
    renderFrames(300);
    EXPECT_EQ(engine.channels[0].channelGain, 0.0f);
    EXPECT_EQ(engine.channels[0].reverbSendGain, 0.0f);
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(buffers.reverbBus[i], 0.0f);
        ASSERT_EQ(buffers.delayBus[i], 0.0f);
    }

    send({0xB0, 7, 127});
    renderFrames(128);
    const float gain = 127.0f * (63.0f / 64.0f) * 0.0078125f * 0.6f;
    EXPECT_FLOAT_EQ(engine.channels[0].channelGain, gain);
    EXPECT_FLOAT_EQ(engine.channels[0].reverbSendGain, 127.0f * 0.0078125f * 0.6f * gain);
    EXPECT_FLOAT_EQ(engine.channels[0].delaySendGain, 127.0f * 0.0078125f * 0.6f * gain);
}

TEST(ChannelStrip, ReverbSendSumsBothSides) {
    PatchData patch = sinePatch();
    patch.channel[kReverbSend] = 64;
    EngineSetup setup({patch});
    send({0x90, 60, 100});
    renderFrames(256);
    // The send takes the channel after its effects, left plus right, unhalved.
    const ChannelStrip& strip = engine.channels[0];
    for (int i = 0; i < 128; ++i) {
        const float expected =
            (buffers.channelBuf[2 * i] + buffers.channelBuf[2 * i + 1]) * strip.reverbSendGain;
        ASSERT_FLOAT_EQ(buffers.reverbBus[i], expected) << i;
    }
}

// Two busy channels with sends, chorus and a compressor on the master, and more
// notes than voices, so that voice allocation between them matters. Channel 1's
// volume comes from controller 7, so it can also be turned fully down.
struct TwoChannels {
    EngineSetup setup;
    TwoChannels() : setup(patches(), globals()) {
        send({0xC1, 1});
        for (uint8_t i = 0; i < 24; ++i) {
            send({0x90, static_cast<uint8_t>(40 + i), 100, 0x91, static_cast<uint8_t>(50 + i), 90});
        }
    }
    static std::vector<PatchData> patches() {
        PatchData patch = sinePatch(32);
        patch.channel[kReverbSend] = 90;
        patch.channel[kDelaySend] = 70;
        patch.channel[kChannelModDelay] = 100; // chorus
        PatchData second = patch;
        second.voice[kOscillator1] = 1; // a richer wave
        second.channel[kChannelVolume] = 0;
        second.modulations = {{7, 127, 59}}; // volume from controller 7
        return {patch, second};
    }
    static std::vector<uint8_t> globals() {
        auto g = quietGlobals();
        g[3] = 100; // reverb input
        g[4] = 90;  // echo
        g[13] = 1;  // master compressor on
        g[17] = 40;
        g[18] = 90;
        return g;
    }
};

struct SilenceOff {
    ~SilenceOff() {
        mixSetSilencedChannels(0);
        mixMeters = MixMeters{};
    }
};

// A silenced channel keeps its voices, so the others play exactly as with that
// channel turned fully down, and it adds nothing to the master or the sends.
TEST(SilencedChannels, OtherChannelsPlayAsWithTheChannelTurnedDown) {
    SilenceOff restore;
    std::vector<float> silenced, turnedDown;
    {
        TwoChannels song;
        mixSetSilencedChannels(1u << 1);
        silenced = renderFrames(44100);
    }
    {
        TwoChannels song;
        mixSetSilencedChannels(0);
        send({0xB1, 7, 0});
        turnedDown = renderFrames(44100);
    }
    ASSERT_EQ(silenced.size(), turnedDown.size());
    for (size_t i = 0; i < silenced.size(); ++i) {
        ASSERT_EQ(silenced[i], turnedDown[i]) << "sample " << i;
    }
    TwoChannels song;
    mixSetSilencedChannels(0);
    EXPECT_NE(renderFrames(44100), silenced) << "channel 1 is audible when heard";
}

// Silencing changes nothing in the channel itself: its strip and its level evolve
// as when heard, block for block, and it can come back at any block.
TEST(SilencedChannels, StripStateAndLevelsEvolveAsWhenHeard) {
    SilenceOff restore;
    constexpr int kBlocks = 200;
    auto levels = [](uint16_t maskUntil100) {
        TwoChannels song;
        mixMeters.enabled = true;
        std::vector<float> peaks;
        for (int block = 0; block < kBlocks; ++block) {
            mixSetSilencedChannels(block < 100 ? maskUntil100 : 0);
            mixMeters.channelPeak[1] = 0.0f;
            renderFrames(128);
            peaks.push_back(mixMeters.channelPeak[1]);
        }
        return std::make_pair(peaks, engine.channels[1]);
    };
    const auto heard = levels(0);
    const auto silenced = levels(1u << 1);
    EXPECT_EQ(silenced.first, heard.first);
    EXPECT_GT(*std::max_element(heard.first.begin(), heard.first.end()), 0.01f);
    EXPECT_EQ(std::memcmp(&silenced.second, &heard.second, sizeof(ChannelStrip)), 0);
}

TEST(MixMeters, TakeTheLargestContributionWithoutChangingTheOutput) {
    SilenceOff restore;
    std::vector<float> plain, metered;
    {
        TwoChannels song;
        plain = renderFrames(20000);
    }
    TwoChannels song;
    mixMeters.enabled = true;
    // One block at a time, so each block's channel buffer can be checked.
    for (int block = 0; block < 20000 / 128 + 1; ++block) {
        mixMeters.channelPeak[1] = 0.0f;
        const auto part = renderFrames(128);
        metered.insert(metered.end(), part.begin(), part.end());
        float expected = 0.0f;
        for (int i = 0; i < 256; ++i) {
            expected = std::max(expected, std::fabs(buffers.channelBuf[i] *
                                                    engine.channels[1].channelGain));
        }
        // Channel 1 mixes last, so the channel buffer still holds its block.
        ASSERT_EQ(mixMeters.channelPeak[1], expected) << "block " << block;
    }
    metered.resize(plain.size());
    EXPECT_EQ(std::memcmp(metered.data(), plain.data(), plain.size() * sizeof(float)), 0);
}

TEST(MasterFilter, CoefficientsFromTheGlobalSettings) {
    struct Case {
        uint8_t lowCut, highCut;
        float lowCoef, highCoef;
    } cases[] = {
        {0, 127, 1.0f / 16384.0f, 1.0f},
        {127, 126, 1.0f, (127.0f / 128.0f) * (127.0f / 128.0f)},
        {63, 0, 0.25f, 1.0f / 16384.0f},
    };
    for (const Case& c : cases) {
        auto globals = quietGlobals();
        globals[11] = c.lowCut;
        globals[12] = c.highCut;
        EngineSetup setup({sinePatch()}, globals);
        EXPECT_FLOAT_EQ(engine.masterFilter.lowCutCoef, c.lowCoef);
        EXPECT_FLOAT_EQ(engine.masterFilter.highCutCoef, c.highCoef);
    }
}

TEST(MasterFilter, LowCutRemovesAConstantAndHighCutSmooths) {
    MasterFilter f{1.0f / 16384.0f, 0, 0, 1.0f, 0, 0};
    std::vector<float> buf(2 * 256, 1.0f);
    float last = 2.0f;
    for (int block = 0; block < 2000; ++block) {
        std::fill(buf.begin(), buf.end(), 1.0f);
        masterFilterRender(f, buf.data(), 256);
        ASSERT_LE(buf[510], last);
        last = buf[510];
    }
    // Decays towards 0 until the state's steps fall below single precision, near
    // 2^-11 for a constant of 1.
    EXPECT_LT(last, 0.001f);
    EXPECT_EQ(buf[510], buf[511]);

    // Setting 127 for the low cut: each output is the difference of two inputs.
    MasterFilter d{1.0f, 0, 0, 1.0f, 0, 0};
    float ramp[8] = {1, 1, 3, 3, 6, 6, 10, 10};
    masterFilterRender(d, ramp, 4);
    EXPECT_EQ(ramp[0], 1.0f);
    EXPECT_EQ(ramp[2], 2.0f);
    EXPECT_EQ(ramp[4], 3.0f);
    EXPECT_EQ(ramp[6], 4.0f);

    MasterFilter h{1.0f, 0, 0, 0.25f, 0, 0};
    float step[4] = {1, 0, 1, 0};
    masterFilterRender(h, step, 2);
    EXPECT_EQ(step[0], 0.25f);
    EXPECT_EQ(step[2], 0.25f * 0.75f); // d = 0 after the first difference
}

} // namespace
} // namespace minnow

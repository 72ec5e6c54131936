// Channel strips, send buses and the master section.
#include "synth/mix.h"

#include <gtest/gtest.h>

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

// Engine initialisation and the block loop.
#include "synth/engine.h"

#include <algorithm>
#include <cstring>

#include "synth/float_mode.h"
#include "synth/units/numerics.h"

namespace minnow {

SynthEngine engine;
BlockBuffers buffers;
DelayMemory delayMemory;

namespace {

constexpr int32_t kChannelDelayMask = kChannelDelayLength - 1;
constexpr int32_t kGlobalDelayMask = kGlobalDelayLength - 1;
constexpr uint8_t kFullVolume = 127;
// Each block a voice's pitch closes half its distance to the channel's bend, so a
// step in the bend glides over a few milliseconds instead of jumping; below this
// distance it arrives, and the voice's parameters stop changing.
constexpr float kPitchGlide = 0.5f;
constexpr float kPitchArrived = 1.0f / 1024.0f;

void glidePitch(int v) {
    float& pitch = engine.voicePitch[v];
    const float target = engine.pitchBend[engine.voiceMap[v]];
    const float distance = target - pitch;
    pitch = distance > kPitchArrived || distance < -kPitchArrived ? pitch + distance * kPitchGlide : target;
}

// Brings every active voice and every channel up to date for the next block.
// Voices whose amplitude envelope has finished are freed before the mix.
void updateBlock() {
    for (int v = 0; v < kVoices; ++v) {
        if (engine.voiceMap[v] < 0) {
            continue;
        }
        glidePitch(v);
        voiceUpdateParams(v);
        voiceStep(engine.voices[v]);
        if (engine.voices[v].envelopes[0].state == EnvelopeStage::Off) {
            engine.voiceMap[v] = -1;
        }
    }
    for (int ch = 0; ch < kEngineChannels; ++ch) {
        channelUpdateParams(ch);
    }
}

} // namespace

void engineInit(const uint8_t* patchBank, int32_t sampleRate) {
    EngineFloatMode mode;
    std::memset(static_cast<void*>(&engine), 0, sizeof engine);
    engine.sampleRate = sampleRate;
    computeRateConstants(sampleRate);
    engine.patchBank = patchBank;
    for (int v = 0; v < kVoices; ++v) {
        voiceInit(engine.voices[v]);
        engine.voiceMap[v] = -1;
    }
    for (int ch = 0; ch < kEngineChannels; ++ch) {
        engine.controls[ch].bytes[7] = kFullVolume;
        ChannelStrip& strip = engine.channels[ch];
        strip.modDelay.attach(delayMemory.channel[ch][0], delayMemory.channel[ch][1],
                              kChannelDelayMask);
        channelInit(strip);
    }
    engine.reverb.init();
    engine.delay.attach(delayMemory.global[0], delayMemory.global[1], kGlobalDelayMask);
    engine.delay.init();
    engine.masterCompressor.init();
}

void engineRender(float* out, uint32_t frames) {
    if (frames == 0) {
        return;
    }
    EngineFloatMode mode;
    while (frames > 0) {
        if (engine.framesLeft == 0) {
            updateBlock();
            engine.framesLeft = rates.blockLength;
            mixBlock(rates.blockLength);
        }
        const uint32_t n = std::min(frames, static_cast<uint32_t>(engine.framesLeft));
        const float* from = buffers.masterBuf + 2 * (rates.blockLength - engine.framesLeft);
        out = std::copy(from, from + 2 * n, out);
        frames -= n;
        engine.framesLeft -= static_cast<int32_t>(n);
    }
}

int32_t engineBlockLength() { return rates.blockLength; }

void engineVoiceCounts(uint32_t counts[kEngineChannels + 1]) {
    std::fill(counts, counts + kEngineChannels + 1, 0u);
    for (int v = 0; v < kVoices; ++v) {
        if (engine.voiceMap[v] >= 0) {
            ++counts[engine.voiceMap[v]];
            ++counts[kEngineChannels];
        }
    }
}

void enginePrograms(uint32_t programs[kEngineChannels]) {
    for (int ch = 0; ch < kEngineChannels; ++ch) {
        programs[ch] = engine.controls[ch].program();
    }
}

} // namespace minnow

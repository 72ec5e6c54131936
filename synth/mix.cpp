// Block mix, master section and the global settings.
#include "synth/mix.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "synth/engine.h"
#include "synth/float_mode.h"
#include "synth/units/numerics.h"
#include "synth/voice_lanes.h"

namespace minnow {

MixMeters mixMeters;

namespace {

std::atomic<uint16_t> silencedChannels{0};

bool channelHasVoice(int channel) {
    for (int v = 0; v < kVoices; ++v) {
        if (engine.voiceMap[v] == channel) {
            return true;
        }
    }
    return false;
}

// Coefficient of a master cut setting: ((setting + 1) / 128)^2, 1.0 at 127.
float cutCoefficient(float setting) {
    const float x = (setting + 1.0f) * kOneOver128;
    return x * x;
}

} // namespace

namespace {

// One loop with the high cut and one without, so that neither tests it per frame.
template <bool HighCut> void runMasterFilter(MasterFilter& f, float* stereo, int32_t n) {
    float lowLeft = f.lowCutLeft, lowRight = f.lowCutRight;
    float highLeft = f.highCutLeft, highRight = f.highCutRight;
    const float lowCoef = f.lowCutCoef, highCoef = f.highCutCoef;
    for (int32_t i = 0; i < n; ++i) {
        // Low cut: the input minus its one-pole low-passed copy.
        const float dl = stereo[2 * i] - lowLeft;
        lowLeft += lowCoef * dl;
        const float dr = stereo[2 * i + 1] - lowRight;
        lowRight += lowCoef * dr;
        if constexpr (HighCut) {
            highLeft += highCoef * (dl - highLeft);
            highRight += highCoef * (dr - highRight);
            stereo[2 * i] = highLeft;
            stereo[2 * i + 1] = highRight;
        } else {
            stereo[2 * i] = dl;
            stereo[2 * i + 1] = dr;
        }
    }
    f.lowCutLeft = lowLeft;
    f.lowCutRight = lowRight;
    f.highCutLeft = highLeft;
    f.highCutRight = highRight;
}

} // namespace

void masterFilterRender(MasterFilter& f, float* stereo, int32_t n) {
    if (f.highCutCoef != 1.0f) {
        runMasterFilter<true>(f, stereo, n);
    } else {
        runMasterFilter<false>(f, stereo, n);
    }
}

namespace {

static_assert(kLaneBlockCapacity == kBlockCapacity);

// After a channel's voices are in the channel buffer: its strip, and its meter.
void finishChannel(int ch, int32_t n, uint32_t silenced) {
    const bool heard = (silenced >> ch & 1u) == 0;
    channelRender(engine.channels[ch], n, heard);
    if (mixMeters.enabled) {
        // |x * g| is |x| * |g| exactly, so the largest sample gives the peak.
        float peak = 0.0f;
        for (int32_t i = 0; i < 2 * n; ++i) {
            peak = std::max(peak, magnitude(buffers.channelBuf[i]));
        }
        peak *= magnitude(engine.channels[ch].channelGain);
        mixMeters.channelPeak[ch] = std::max(mixMeters.channelPeak[ch], peak);
    }
}

// Voice after voice, each panned into the channel as it is rendered: the reference
// the lanes must match bit for bit.
void mixChannelsScalar(int32_t n, uint32_t silenced) {
    for (int ch = 0; ch < kEngineChannels; ++ch) {
        // A channel without voices costs nothing, effects included: their state
        // holds until the channel sounds again.
        if (!channelHasVoice(ch)) {
            continue;
        }
        std::memset(buffers.channelBuf, 0, sizeof(float) * 2 * static_cast<size_t>(n));
        for (int v = 0; v < kVoices; ++v) {
            if (engine.voiceMap[v] == ch) {
                voiceRender(engine.voices[v], n);
            }
        }
        finishChannel(ch, n, silenced);
    }
}

// Every active voice at once in lanes, into its own mono buffer; then each channel
// sums its voices in ascending voice order, as the reference does.
void mixChannelsInLanes(int32_t n, uint32_t silenced) {
    Voice* voices[kVoices];
    float* outs[kVoices];
    int count = 0;
    uint32_t sounding = 0; // channels with at least one voice
    for (int v = 0; v < kVoices; ++v) {
        if (engine.voiceMap[v] >= 0) {
            voices[count] = &engine.voices[v];
            outs[count] = buffers.voiceOut[v];
            ++count;
            sounding |= 1u << engine.voiceMap[v];
        }
    }
    renderVoicesInLanes(voices, outs, count, n);
    for (int ch = 0; ch < kEngineChannels; ++ch) {
        if ((sounding & (1u << ch)) == 0) {
            continue;
        }
        std::memset(buffers.channelBuf, 0, sizeof(float) * 2 * static_cast<size_t>(n));
        for (int v = 0; v < kVoices; ++v) {
            if (engine.voiceMap[v] == ch) {
                voicePan(engine.voices[v], buffers.voiceOut[v], n);
            }
        }
        finishChannel(ch, n, silenced);
    }
}

} // namespace

void mixSetSilencedChannels(uint16_t mask) {
    silencedChannels.store(mask, std::memory_order_relaxed);
}

uint16_t mixSilencedChannels() {
    return silencedChannels.load(std::memory_order_relaxed);
}

void mixBlock(int32_t n) {
    const uint32_t silenced = silencedChannels.load(std::memory_order_relaxed);
    std::memset(buffers.masterBuf, 0, sizeof(float) * 2 * static_cast<size_t>(n));
    std::memset(buffers.reverbBus, 0, sizeof(float) * static_cast<size_t>(n));
    std::memset(buffers.delayBus, 0, sizeof(float) * static_cast<size_t>(n));
    if (renderPath() == RenderPath::Scalar) {
        mixChannelsScalar(n, silenced);
    } else {
        mixChannelsInLanes(n, silenced);
    }
    engine.reverb.render(buffers.reverbBus, buffers.masterBuf, n);
    engine.delay.renderSend(buffers.delayBus, buffers.masterBuf, n);
    masterFilterRender(engine.masterFilter, buffers.masterBuf, n);
    engine.masterCompressor.render(buffers.masterBuf, n, buffers.voiceScratch);
}

void engineSetGlobals(const uint8_t* settings) {
    EngineFloatMode mode;
    float* g = engine.globalParams;
    for (int i = 0; i < kGlobalSettingsSize; ++i) {
        g[i] = settings[i];
    }
    engine.reverb.set(paramBlock<ReverbParams>(g, 0));
    engine.delay.set(paramBlock<ModDelayParams>(g, 4));
    engine.masterCompressor.set(paramBlock<CompressorParams>(g, 13));
    engine.masterFilter.lowCutCoef = cutCoefficient(g[11]);
    engine.masterFilter.highCutCoef = cutCoefficient(g[12]);
}

} // namespace minnow

// Channel strip: effects on the channel's voice mix, sends and output gain.
#include "synth/channel_strip.h"

#include <cstring>

#include "synth/engine.h"
#include "synth/patch.h"
#include "synth/units/numerics.h"

namespace minnow {

namespace {

// At full volume (128) the channel gain is 0.6, and a full send is 0.6 times that gain, so 0.36 of
// the channel reaches the bus.
constexpr float kStripScale = 0.6f; // full volume and full sends are 0.6 each


// Folds interleaved stereo (2n floats) into a mono bus of n floats: each bus sample gains (left +
// right) times gain.
void addSend(float* bus, const float* stereo, float gain, int32_t n) {
    // Four frames at a time: their left and right sides gathered into two vectors.
    using Four = MINNOW_ISA::Simd<4>::F;
    const Four gains = MINNOW_ISA::splat<Four>(gain);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Four a = MINNOW_ISA::load<Four>(stereo + 2 * i);
        const Four b = MINNOW_ISA::load<Four>(stereo + 2 * i + 4);
        // Indices 0, 2, 4, 6 across a and b are the even floats, the left sides of frames i to
        // i+3; the odd ones are the right sides.
        const Four left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        const Four right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        MINNOW_ISA::store(bus + i, MINNOW_ISA::load<Four>(bus + i) + (left + right) * gains);
    }
    // The frames past the last whole four: for n = 10, the vector loop covers 8 and this loop the
    // last 2.
    for (; i < n; ++i) {
        bus[i] += (stereo[2 * i] + stereo[2 * i + 1]) * gain;
    }
}

} // namespace

void channelInit(ChannelStrip& strip) {
    strip.distortion.init();
    strip.modDelay.init();
    strip.compressor.init();
    strip.bassBoost.init();
}

void channelSetParams(ChannelStrip& strip, const float* c) {
    // Volume 64 gives 64/128 x 0.6 = 0.3; a reverb send of 128 then gives 0.6 x 0.3 = 0.18.
    strip.channelGain = c[kChannelVolume] * kOneOver128 * kStripScale;
    // The sends follow the channel's volume.
    strip.reverbSendGain = c[kReverbSend] * kOneOver128 * kStripScale * strip.channelGain;
    strip.delaySendGain = c[kDelaySend] * kOneOver128 * kStripScale * strip.channelGain;
    // Rounded; channelRender only tests it against 0, so every other value puts the modulated
    // delay first.
    strip.effectOrder = toInt(c[kEffectOrder]);
    strip.distortion.set(paramBlock<DistortionParams>(c, kChannelDistortion));
    strip.modDelay.set(paramBlock<ModDelayParams>(c, kChannelModDelay));
    strip.compressor.set(paramBlock<CompressorParams>(c, kChannelCompressor));
    strip.bassBoost.set(paramBlock<BassBoostParams>(c, kBassBoost));
}

void channelSetParamsCached(ChannelStrip& strip, const float* c, ChannelParamCache& cache) {
    static_assert(kChannelParamTotal == kChannelParamCount);
    // A cache filled under other rate constants counts as empty, since effects such as the bass
    // boost take their coefficients from the rates.
    const bool valid = cache.valid != 0 && cache.rateGeneration == rates.generation;
    // Compares bit patterns, so -0.0 against 0.0 counts as a change and only costs a recompute.
    if (valid && std::memcmp(c, cache.params, sizeof cache.params) == 0) {
        return; // every set would land where it stands
    }
    // The gains are set whatever the cache says, exactly as channelSetParams sets them.
    strip.channelGain = c[kChannelVolume] * kOneOver128 * kStripScale;
    strip.reverbSendGain = c[kReverbSend] * kOneOver128 * kStripScale * strip.channelGain;
    strip.delaySendGain = c[kDelaySend] * kOneOver128 * kStripScale * strip.channelGain;
    strip.effectOrder = toInt(c[kEffectOrder]);
    // With no valid cache, every block counts as changed, so all four effects are set.
    auto changed = [&](int first, int count) {
        return !valid || std::memcmp(c + first, cache.params + first, sizeof(float) * static_cast<size_t>(count)) != 0;
    };
    if (changed(kChannelDistortion, sizeof(DistortionParams) / sizeof(float))) {
        strip.distortion.set(paramBlock<DistortionParams>(c, kChannelDistortion));
    }
    if (changed(kChannelModDelay, sizeof(ModDelayParams) / sizeof(float))) {
        strip.modDelay.set(paramBlock<ModDelayParams>(c, kChannelModDelay));
    }
    if (changed(kChannelCompressor, sizeof(CompressorParams) / sizeof(float))) {
        strip.compressor.set(paramBlock<CompressorParams>(c, kChannelCompressor));
    }
    if (changed(kBassBoost, sizeof(BassBoostParams) / sizeof(float))) {
        strip.bassBoost.set(paramBlock<BassBoostParams>(c, kBassBoost));
    }
    // Stored only after the sets, so the cache always describes what the effects hold now.
    std::memcpy(cache.params, c, sizeof cache.params);
    cache.rateGeneration = rates.generation;
    cache.valid = 1;
}

void channelRender(ChannelStrip& strip, int32_t n, bool heard) {
    // The channel's voice mix, interleaved stereo, processed in place.
    float* const buf = buffers.channelBuf;
    strip.compressor.render(buf, n, buffers.voiceScratch);
    strip.bassBoost.render(buf, n);
    if (strip.effectOrder == 0) {
        strip.distortion.renderStereo(buf, buf, n);
        strip.modDelay.render(buf, n);
    } else {
        strip.modDelay.render(buf, n);
        strip.distortion.renderStereo(buf, buf, n);
    }
    // The effects have already advanced their state, so a channel heard again later goes on from
    // the same delay and compressor state it would have had.
    if (!heard) {
        return;
    }
    if (strip.reverbSendGain != 0.0f) {
        addSend(buffers.reverbBus, buf, strip.reverbSendGain, n);
    }
    if (strip.delaySendGain != 0.0f) {
        addSend(buffers.delayBus, buf, strip.delaySendGain, n);
    }
    // Into the master, four floats at a time.
    using Four = MINNOW_ISA::Simd<4>::F;
    const float gain = strip.channelGain;
    const Four gains = MINNOW_ISA::splat<Four>(gain);
    float* master = buffers.masterBuf;
    int32_t i = 0;
    // The master is interleaved, so 2n floats: for n = 7 the vectors cover 12 and the tail 2.
    for (; i + 4 <= 2 * n; i += 4) {
        MINNOW_ISA::store(master + i, MINNOW_ISA::load<Four>(master + i) + MINNOW_ISA::load<Four>(buf + i) * gains);
    }
    for (; i < 2 * n; ++i) {
        master[i] += buf[i] * gain;
    }
}

} // namespace minnow

// A channel's strip: compressor, bass boost, distortion and modulated delay on the
// sum of its voices, then the two sends and the channel's gain into the master.
#pragma once

#include <cstdint>

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/units/distortion.h"

namespace minnow {

struct ChannelStrip {
    float channelGain;
    float reverbSendGain; // includes channelGain
    float delaySendGain;  // includes channelGain
    int32_t effectOrder;  // 0: distortion before the modulated delay
    BassBoostState bassBoost;
    DistortionState distortion;
    ModDelayState modDelay;
    CompressorState compressor;
};

inline constexpr int kChannelParamTotal = 25;

// What a strip's effects were last set from (see VoiceParamCache). A compressor set
// again with the same block would find its mode word unchanged and reset nothing, so
// skipping it is exact too. The engine zero-fills it (invalid).
struct ChannelParamCache {
    float params[kChannelParamTotal];
    uint32_t rateGeneration;
    int32_t valid;
};

void channelInit(ChannelStrip& strip);
void channelSetParams(ChannelStrip& strip, const float* params);
// channelSetParams, skipping the effect sets whose blocks did not change since the
// last call with the same cache; the result is identical.
void channelSetParamsCached(ChannelStrip& strip, const float* params, ChannelParamCache& cache);
// Processes n frames of the engine's channel buffer and, when `heard`, mixes them
// into the master buffer and the send buses; the effects run either way.
void channelRender(ChannelStrip& strip, int32_t n, bool heard = true);

} // namespace minnow

// The block mix and the master section: channels into the master buffer and the
// send buses, then reverb, echo, the master low/high cut and the master compressor.
#pragma once

#include <cstdint>

namespace minnow {

inline constexpr int kGlobalSettingsSize = 22;

struct MasterFilter {
    float lowCutCoef;
    float lowCutLeft;
    float lowCutRight;
    float highCutCoef;
    float highCutLeft;
    float highCutRight;
};

// Fills n frames of the master buffer with one complete block.
void mixBlock(int32_t n);

// Runs the master low-cut and high-cut over n frames of an interleaved buffer.
void masterFilterRender(MasterFilter& filter, float* stereo, int32_t n);

// Channels left out of the mix, bit c for channel c (0-15). A silenced channel
// renders its voices and its whole strip as usual, so that its state (and the
// voice allocation, which it shares) moves on exactly as if it were heard and it
// can come back at any block; it only adds nothing to the master buffer or the
// send buses. The mask lives beside the engine: engineInit leaves it, so it holds
// across restarts. With no bit set the mix is what it is without it, bit for bit.
// Takes effect at the next block; may be set from any thread.
void mixSetSilencedChannels(uint16_t mask);
uint16_t mixSilencedChannels();

// Per-channel levels for meters: while `enabled`, each block raises channelPeak[c]
// to the largest magnitude that channel c adds to the master buffer (its level
// after the strip and its gain, silenced or not). Only read here, so the output
// is the same either way. The reader resets the peaks; both sides run on the
// thread that renders, or under the audio output's lock.
struct MixMeters {
    bool enabled = false;
    float channelPeak[16] = {};
};
extern MixMeters mixMeters;

} // namespace minnow

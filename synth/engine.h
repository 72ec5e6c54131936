// The synthesizer's single state and its block loop: every voice and channel is
// brought up to date at each block boundary, one whole block is mixed, and callers
// are served any number of frames from it.
#pragma once

#include <cstdint>

#include "synth/channel_strip.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/mix.h"
#include "synth/patch.h"
#include "synth/synth.h"
#include "synth/voice.h"

namespace minnow {

inline constexpr int kVoices = 32;
inline constexpr int kEngineChannels = 16;
inline constexpr int kBlockCapacity = 280; // frames; bounds the usable sample rate

// Program number (byte 0) and controllers 1 to 7 (bytes 1 to 7) of one channel.
struct ChannelControls {
    uint8_t bytes[8];
    uint8_t program() const { return bytes[0]; }
    uint8_t controller(int number) const { return bytes[number]; }
};

// What a channel's parameters were last rebuilt from: its patch, its controls (the
// program and controllers 1 to 7) and the rate constants. The rebuild reads nothing
// else, so while these stay the same it would produce the same parameters, whose set
// then changes nothing: the channel's update is skipped, with or without voices. The
// engine zero-fills it (invalid).
struct ChannelUpdateInputs {
    const uint8_t* patch;
    ChannelControls controls;
    uint32_t rateGeneration;
    int32_t valid;
};

struct SynthEngine {
    const uint8_t* patchBank;
    uint32_t runningStatus; // last status byte read; 0 while there is none
    uint32_t noteSerial;
    int32_t sampleRate;
    int32_t voiceMap[kVoices]; // owning channel, or -1 when free
    uint32_t voiceStamp[kVoices];
    ChannelControls controls[kEngineChannels];
    // The pitch bend of each channel as its last message set it, in the pitch
    // source's units (half semitones at the bank's routing); each voice glides
    // towards its channel's value block by block, from where its note started.
    float pitchBend[kEngineChannels];
    float voicePitch[kVoices];
    int32_t framesLeft; // frames of the current block not yet delivered
    VoiceParams voiceParams[kVoices];
    Voice voices[kVoices];
    ChannelParams channelParams[kEngineChannels];
    ChannelStrip channels[kEngineChannels];
    // What each voice's and channel's units were last set from, so that per-block
    // updates redo only what changed. Part of the engine so that a copy of the
    // engine carries caches that match its units.
    VoiceParamCache voiceCache[kVoices];
    ChannelParamCache channelCache[kEngineChannels];
    ChannelUpdateInputs channelInputs[kEngineChannels];
    float globalParams[kGlobalSettingsSize];
    ReverbState reverb;
    ModDelayState delay;
    CompressorState masterCompressor;
    MasterFilter masterFilter;
};

// Per-block work buffers, outside the engine record and not cleared by init: each
// is cleared where a block first uses it.
struct BlockBuffers {
    // voiceBuf and parallelBuf back to back; the compressors use the pair as their
    // detector scratch area while the channel strips and master section run.
    float voiceScratch[2 * kBlockCapacity];
    float channelBuf[2 * kBlockCapacity];
    float reverbBus[kBlockCapacity];
    float delayBus[kBlockCapacity];
    float masterBuf[2 * kBlockCapacity];
    // Each voice's mono output of the block, when voices render side by side in lanes
    // before the channels sum them.
    alignas(64) float voiceOut[kVoices][kBlockCapacity];

    float* voiceBuf() { return voiceScratch; }
    float* parallelBuf() { return voiceScratch + kBlockCapacity; }
};

struct DelayMemory {
    float global[2][kGlobalDelayLength];
    float channel[kEngineChannels][2][kChannelDelayLength];
};

extern SynthEngine engine;
extern BlockBuffers buffers;
extern DelayMemory delayMemory;

// Frames per block at the engine's sample rate.
int32_t engineBlockLength();

// Voices owned by each channel (16 counts), then the total.
void engineVoiceCounts(uint32_t counts[kEngineChannels + 1]);

// The current program number of each channel.
void enginePrograms(uint32_t programs[kEngineChannels]);

} // namespace minnow

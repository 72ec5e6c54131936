// Patch bank layout and the per-block parameter rebuild: patch bytes plus the
// modulation matrix's contributions become each voice's and channel's working
// parameters.
#pragma once

#include <cstdint>
#include <cstring>

namespace minnow {

inline constexpr int kVoiceParamCount = 59;
inline constexpr int kChannelParamCount = 25;
inline constexpr int kPatchHeaderSize = 86;        // voice + channel bytes, polyphony, entry count
inline constexpr int kPolyphonyOffset = 84;
inline constexpr int kModEntryCountOffset = 85;
inline constexpr int kModEntrySize = 3;
inline constexpr int kFirstChannelDestination = kVoiceParamCount;                       // 59
inline constexpr int kLastChannelDestination = kVoiceParamCount + kChannelParamCount - 1; // 83

// Voice parameter indices (patch bytes 0 to 58).
enum VoiceParam : int {
    kPan = 0,
    kVoiceTranspose = 1,
    kOscillator1 = 2, // six each: mode, ring, transpose, detune, color, volume
    kOscillator2 = 8,
    kOscillator3 = 14,
    kFilter1 = 20, // three each: mode, cutoff, resonance
    kFilter2 = 23,
    kRouting = 26,
    kBalance = 27,
    kVoiceDistortion = 28, // mode, drive, amount, bias
    kEnvelope1 = 32,       // six each: attack, decay, sustain, sustainSlope, release, gain
    kEnvelope2 = 38,
    kLfo1 = 44, // seven each: waveform, keySync, oneShot, rate, startPhase, polarity, amount
    kLfo2 = 51,
    kPhaseReset = 58,
};

// Channel parameter indices (patch bytes 59 to 83).
enum ChannelParam : int {
    kChannelVolume = 0,
    kReverbSend = 1,
    kDelaySend = 2,
    kEffectOrder = 3,
    kBassBoost = 4,
    kChannelDistortion = 5, // four
    kChannelModDelay = 9,   // seven
    kChannelCompressor = 16, // nine
};

// Modulation sources.
enum ModSource : int {
    kSourceVelocity = 0,
    // 1 to 7: controllers 1 to 7 of the channel
    kSourceEnvelope1 = 8,
    kSourceEnvelope2 = 9,
    kSourceLfo1 = 10,
    kSourceLfo2 = 11,
    kSourceKey = 12,   // and 14 to 255
    kSourcePitch = 13, // the channel's pitch bend, gliding per voice
};

struct ModEntry {
    uint8_t source;
    uint8_t amount; // depth (amount - 64) / 64
    uint8_t destination;
};

using VoiceParams = float[kVoiceParamCount];
using ChannelParams = float[kChannelParamCount];

// The patch of a program: entry `program` of the bank's offset table.
inline const uint8_t* patchOfProgram(const uint8_t* bank, uint32_t program) {
    const uint8_t* entry = bank + 4 * program;
    const uint32_t offset = static_cast<uint32_t>(entry[0]) | static_cast<uint32_t>(entry[1]) << 8 |
                            static_cast<uint32_t>(entry[2]) << 16 |
                            static_cast<uint32_t>(entry[3]) << 24;
    return bank + offset;
}

// A unit's parameter block: `Params` is a record of consecutive floats, taken from
// the working parameters starting at index `first`.
template <typename Params> Params paramBlock(const float* params, int first) {
    static_assert(sizeof(Params) % sizeof(float) == 0);
    Params p;
    std::memcpy(&p, params + first, sizeof p);
    return p;
}

// Rebuilds the working parameters of voice `voice` (0..31) from its channel's patch
// and hands them to the voice. Does nothing for a free voice.
void voiceUpdateParams(int voice);

// Rebuilds the working parameters of channel `channel` (0..15) from its current
// program's patch and hands them to the channel strip.
void channelUpdateParams(int channel);

} // namespace minnow

// The per-block parameter rebuild: patch bytes plus the modulation matrix.
#include "synth/patch.h"

#include <cstring>

#include "synth/channel_strip.h"
#include "synth/engine.h"
#include "synth/units/numerics.h"
#include "synth/units/simd.h"

namespace minnow {

namespace {

constexpr float kAmountScale = 0.0078125f * 2.0f; // (amount - 64) / 64
constexpr float kMaxWorkingValue = 128.0f;
constexpr int kKeyCentre = 48;

// A patch's bytes as floats: the parameters before modulation, four at a time (the
// compiler's -O2 keeps such a loop scalar, at about four times the cost).
void bytesToFloats(const uint8_t* bytes, float* out, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        MINNOW_ISA::store(out + i, MINNOW_ISA::floatsOfBytes(bytes + i));
    }
    for (; i < count; ++i) {
        out[i] = bytes[i];
    }
}

const uint8_t* patchOfChannel(int channel) {
    return patchOfProgram(engine.patchBank, engine.controls[channel].program());
}

float depth(const ModEntry& entry) { return static_cast<float>(entry.amount - 64) * kAmountScale; }

// Each contribution is clamped on its own, so the order of entries that share a
// destination matters.
float addClamped(float value, float contribution) {
    float v = value + contribution;
    if (v < 0.0f) {
        v = 0.0f;
    }
    if (v > kMaxWorkingValue) {
        v = kMaxWorkingValue;
    }
    return v;
}

float voiceSource(int v, int channel, uint8_t source) {
    const Voice& voice = engine.voices[v];
    switch (source) {
    case kSourceVelocity:
        return voice.velocity;
    case kSourceEnvelope1:
        return voice.envelopes[0].out;
    case kSourceEnvelope2:
        return voice.envelopes[1].out;
    case kSourceLfo1:
        return voice.lfos[0].out;
    case kSourceLfo2:
        return voice.lfos[1].out;
    case kSourcePitch:
        return engine.voicePitch[v];
    default:
        if (source < kSourceEnvelope1) {
            return engine.controls[channel].controller(source);
        }
        return static_cast<float>((voice.note - kKeyCentre) * 2);
    }
}

} // namespace

void voiceUpdateParams(int v) {
    const int channel = engine.voiceMap[v];
    if (channel < 0) {
        return;
    }
    const uint8_t* patch = patchOfChannel(channel);
    float* params = engine.voiceParams[v];
    bytesToFloats(patch, params, kVoiceParamCount);
    const int entries = patch[kModEntryCountOffset];
    const uint8_t* entry = patch + kPatchHeaderSize;
    for (int e = 0; e < entries; ++e, entry += kModEntrySize) {
        const ModEntry mod{entry[0], entry[1], entry[2]};
        if (mod.destination >= kFirstChannelDestination) {
            continue;
        }
        const float s = voiceSource(v, channel, mod.source);
        params[mod.destination] = addClamped(params[mod.destination], s * depth(mod));
    }
    voiceSetParamsCached(engine.voices[v], params, engine.voiceCache[v]);
}

void channelUpdateParams(int channel) {
    const uint8_t* patch = patchOfChannel(channel);
    ChannelUpdateInputs& last = engine.channelInputs[channel];
    const ChannelControls& controls = engine.controls[channel];
    if (last.valid != 0 && last.patch == patch && last.rateGeneration == rates.generation &&
        std::memcmp(last.controls.bytes, controls.bytes, sizeof controls.bytes) == 0) {
        return; // the same inputs: the same parameters, already applied
    }
    last.patch = patch;
    last.controls = controls;
    last.rateGeneration = rates.generation;
    last.valid = 1;
    float* params = engine.channelParams[channel];
    bytesToFloats(patch + kFirstChannelDestination, params, kChannelParamCount);
    const int entries = patch[kModEntryCountOffset];
    const uint8_t* entry = patch + kPatchHeaderSize;
    for (int e = 0; e < entries; ++e, entry += kModEntrySize) {
        const ModEntry mod{entry[0], entry[1], entry[2]};
        // A channel strip is not a note: it has no velocity, envelopes, LFOs or key,
        // so only the controller sources reach it.
        if (mod.destination < kFirstChannelDestination || mod.destination > kLastChannelDestination ||
            mod.source == kSourceVelocity || mod.source >= kSourceEnvelope1) {
            continue;
        }
        const float s = engine.controls[channel].controller(mod.source);
        const int index = mod.destination - kFirstChannelDestination;
        params[index] = addClamped(params[index], s * depth(mod));
    }
    channelSetParamsCached(engine.channels[channel], params, engine.channelCache[channel]);
}

} // namespace minnow

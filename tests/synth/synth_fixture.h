// Patches, banks and event buffers for synthesizer tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "format/patch_writer.h"
#include "synth/engine.h"

namespace minnow::testing {

// A plain, audible patch: one sine oscillator at full volume, filters and effects
// off, an organ envelope (instant attack, full sustain, short release), centre pan,
// channel volume 127, `polyphony` voices.
inline PatchData sinePatch(uint8_t polyphony = 4) {
    PatchData p;
    auto& v = p.voice;
    v[kPan] = 64;
    v[kVoiceTranspose] = 64;
    for (int osc : {kOscillator1, kOscillator2, kOscillator3}) {
        v[osc + 2] = 64; // transpose
        v[osc + 3] = 64; // detune
        v[osc + 4] = 64; // color
    }
    v[kOscillator1] = 3;       // Sine
    v[kOscillator1 + 5] = 127; // volume
    v[kBalance] = 64;
    v[kEnvelope1 + 0] = 0;   // attack: one step
    v[kEnvelope1 + 1] = 0;   // decay
    v[kEnvelope1 + 2] = 127; // sustain
    v[kEnvelope1 + 3] = 64;  // hold the sustain level
    v[kEnvelope1 + 4] = 60;  // release
    v[kEnvelope1 + 5] = 127; // gain
    v[kEnvelope2 + 3] = 64;
    auto& c = p.channel;
    c[kChannelVolume] = 127;
    c[kChannelModDelay + 0] = 64; // amount 64: off
    c[kChannelModDelay + 1] = 64;
    c[kChannelCompressor + 8] = 64; // output gain unity
    p.polyphony = polyphony;
    return p;
}

// Global settings with every master effect off: no reverb input, no echo, the
// gentlest low cut and no high cut, compressor off.
inline std::vector<uint8_t> quietGlobals() {
    std::vector<uint8_t> g(kGlobalSettingsSize, 0);
    g[0] = 63; // reverb time
    g[1] = 64;
    g[4] = 64; // echo amount: off
    g[5] = 64;
    g[12] = 127; // high cut bypassed
    g[21] = 64;
    return g;
}

// Keeps the bank alive while the engine reads it.
struct EngineSetup {
    std::vector<uint8_t> bank;
    std::vector<uint8_t> globals;

    explicit EngineSetup(const std::vector<PatchData>& patches,
                         std::vector<uint8_t> globalSettings = quietGlobals())
        : bank(WritePatchBank(patches)), globals(std::move(globalSettings)) {
        engineInit(bank.data(), 44100);
        engineSetGlobals(globals.data());
    }
};

inline void send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> buffer(bytes);
    buffer.push_back(kEndOfEvents);
    ProcessEvents(buffer.data());
}

inline std::vector<float> renderFrames(uint32_t frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    engineRender(out.data(), frames);
    return out;
}

inline int ownedBy(int channel) {
    int n = 0;
    for (int v = 0; v < kVoices; ++v) {
        n += engine.voiceMap[v] == channel;
    }
    return n;
}

} // namespace minnow::testing

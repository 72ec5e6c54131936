// Random songs for equivalence tests: patches from every corner of the parameter
// space and random event streams, reproducible from a seed.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "format/patch_writer.h"
#include "synth/engine.h"
#include "synth/units/seed.h"

namespace minnow::testing {

// A patch drawn from every corner of the parameter space: selectors are drawn from
// their meaningful values (and a stray one now and then), everything else from the
// whole byte range, with a handful of modulation entries.
inline PatchData randomPatch(std::mt19937& rng) {
    auto byte = [&](int lo, int hi) {
        return static_cast<uint8_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    PatchData p;
    for (auto& b : p.voice) {
        b = byte(0, 127);
    }
    for (auto& b : p.channel) {
        b = byte(0, 127);
    }
    auto& v = p.voice;
    for (int osc : {kOscillator1, kOscillator2, kOscillator3}) {
        v[osc] = byte(0, 7);    // every waveform and the silent selectors
        v[osc + 1] = byte(0, 1); // ring
        v[osc + 2] = byte(16, 112);
        if (byte(0, 9) == 0) {
            v[osc + 2] = 0; // deep transpose: increments below the phase resolution
            v[osc + 3] = 0;
        }
        v[osc + 5] = byte(0, 127);
    }
    v[kFilter1] = byte(0, 7);
    v[kFilter2] = byte(0, 7);
    v[kRouting] = byte(0, 3);
    v[kVoiceDistortion] = byte(0, 11);
    v[kEnvelope1] = byte(0, 40);      // audible within a short render
    v[kEnvelope1 + 5] = byte(64, 127);
    v[kPhaseReset] = byte(0, 1);
    auto& c = p.channel;
    c[kChannelVolume] = byte(60, 127);
    c[kChannelDistortion] = byte(0, 10);
    c[kChannelCompressor] = byte(0, 2);
    c[kChannelCompressor + 1] = byte(0, 1);
    p.polyphony = byte(1, 8);
    const int entries = byte(0, 6);
    for (int e = 0; e < entries; ++e) {
        p.modulations.push_back({byte(0, 15), byte(0, 127), byte(0, 83)});
    }
    return p;
}

inline std::vector<uint8_t> randomGlobals(std::mt19937& rng) {
    std::vector<uint8_t> g(kGlobalSettingsSize);
    for (auto& b : g) {
        b = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 127)(rng));
    }
    g[13] = static_cast<uint8_t>(rng() % 3);
    g[14] = static_cast<uint8_t>(rng() % 2);
    return g;
}

struct Scenario {
    std::vector<uint8_t> bank;
    std::vector<uint8_t> globals;
    int programs = 0;
    int32_t sampleRate = 44100;
    uint32_t seed = 0;
};

inline Scenario randomScenario(uint32_t seed, int32_t sampleRate) {
    std::mt19937 rng(seed);
    Scenario s;
    s.programs = 6;
    std::vector<PatchData> patches;
    for (int i = 0; i < s.programs; ++i) {
        patches.push_back(randomPatch(rng));
    }
    s.bank = WritePatchBank(patches);
    s.globals = randomGlobals(rng);
    s.sampleRate = sampleRate;
    s.seed = seed;
    return s;
}

// Renders the scenario with random events between requests of random length; the
// event stream depends on the seed only, never on the output.
// `renderer`, when given, serves each request instead of engineRender.
inline std::vector<float> render(const Scenario& s, int requests,
                                 const std::function<void(float*, uint32_t)>& renderer = {}) {
    std::mt19937 rng(s.seed * 7919u + 1u);
    useFixedSeeds(s.seed);
    engineInit(s.bank.data(), s.sampleRate);
    engineSetGlobals(s.globals.data());
    std::vector<float> out;
    std::vector<float> chunk;
    for (int r = 0; r < requests; ++r) {
        std::vector<uint8_t> events;
        const int count = static_cast<int>(rng() % 6);
        for (int e = 0; e < count; ++e) {
            const uint8_t channel = static_cast<uint8_t>(rng() % 16);
            const uint32_t kind = rng() % 10;
            if (kind < 5) {
                events.insert(events.end(), {static_cast<uint8_t>(0x90 | channel),
                                             static_cast<uint8_t>(rng() % 128),
                                             static_cast<uint8_t>(1 + rng() % 127)});
            } else if (kind < 8) {
                events.insert(events.end(), {static_cast<uint8_t>(0x80 | channel),
                                             static_cast<uint8_t>(rng() % 128), 0});
            } else if (kind < 9) {
                events.insert(events.end(), {static_cast<uint8_t>(0xB0 | channel),
                                             static_cast<uint8_t>(1 + rng() % 7),
                                             static_cast<uint8_t>(rng() % 128)});
            } else {
                events.insert(events.end(), {static_cast<uint8_t>(0xC0 | channel),
                                             static_cast<uint8_t>(rng() % s.programs)});
            }
        }
        events.push_back(kEndOfEvents);
        ProcessEvents(events.data());
        const uint32_t frames = 1 + rng() % 400;
        chunk.resize(2 * static_cast<size_t>(frames));
        if (renderer) {
            renderer(chunk.data(), frames);
        } else {
            engineRender(chunk.data(), frames);
        }
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

} // namespace minnow::testing

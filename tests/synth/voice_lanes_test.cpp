// Voices in lanes: every render path this processor has gives the bits of the
// voice-after-voice reference, on random patches of every mode, random event streams
// and several sample rates.
#include "synth/voice_lanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "player/patch_writer.h"
#include "synth/engine.h"
#include "synth/units/seed.h"

namespace minnow {
namespace {

std::string pathName(RenderPath path) {
    static const char* const kNames[kRenderPathCount] = {"Scalar", "Sse2", "Avx2", "Avx512"};
    return kNames[static_cast<int>(path)];
}

// Restores the start-up choice whatever a test selected.
struct PathGuard {
    RenderPath saved = renderPath();
    ~PathGuard() { renderPathSet(saved); }
};

// A patch drawn from every corner of the parameter space: selectors are drawn from
// their meaningful values (and a stray one now and then), everything else from the
// whole byte range, with a handful of modulation entries.
PatchData randomPatch(std::mt19937& rng) {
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

std::vector<uint8_t> randomGlobals(std::mt19937& rng) {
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

Scenario randomScenario(uint32_t seed, int32_t sampleRate) {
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
std::vector<float> render(const Scenario& s, int requests) {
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
        engineRender(chunk.data(), frames);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// Index of the first differing bit pattern, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

TEST(VoiceLanes, TheBaselinePathsAreAlwaysThere) {
    EXPECT_TRUE(renderPathAvailable(RenderPath::Scalar));
    EXPECT_TRUE(renderPathAvailable(RenderPath::Sse2));
    EXPECT_NE(bestRenderPath(), RenderPath::Scalar);
    EXPECT_TRUE(renderPathAvailable(bestRenderPath()));
    EXPECT_FALSE(renderPathAvailable(static_cast<RenderPath>(kRenderPathCount)));
}

TEST(VoiceLanes, EveryPathMatchesTheReferenceOnRandomSongs) {
    PathGuard guard;
    const int32_t rates[] = {44100, 48000, 22050, 96000};
    int compared = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const Scenario s = randomScenario(seed, rates[seed % 4]);
        ASSERT_TRUE(renderPathSet(RenderPath::Scalar));
        const std::vector<float> reference = render(s, 120);
        bool sounded = false;
        for (float x : reference) {
            sounded |= x != 0.0f;
        }
        EXPECT_TRUE(sounded) << "seed " << seed << " rendered silence";
        for (int p = 1; p < kRenderPathCount; ++p) {
            const RenderPath path = static_cast<RenderPath>(p);
            if (!renderPathSet(path)) {
                continue;
            }
            const std::vector<float> lanes = render(s, 120);
            ASSERT_EQ(firstDifference(reference, lanes), -1)
                << pathName(path) << ", seed " << seed << ", " << s.sampleRate << " Hz";
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// All 32 voices on one patch at once: full groups of every width, and a voice that
// leaves the lanes (an oscillator below the phase resolution) among them.
TEST(VoiceLanes, FullGroupsAndScalarVoicesMixed) {
    PathGuard guard;
    std::mt19937 rng(99);
    PatchData p = randomPatch(rng);
    p.voice[kOscillator1] = 1; // TriSaw
    p.voice[kOscillator1 + 5] = 100;
    p.voice[kOscillator2] = 2; // Pulse
    p.voice[kOscillator2 + 5] = 100;
    p.voice[kEnvelope1] = 0;
    p.voice[kEnvelope1 + 2] = 127;
    p.voice[kEnvelope1 + 3] = 64;
    p.polyphony = 32;
    p.voice[kVoiceTranspose] = 0; // five octaves down
    p.modulations.clear();
    // Key position moves oscillator 1's transpose: the lowest notes go below the
    // phase resolution and render voice by voice.
    p.modulations.push_back({12, 127, static_cast<uint8_t>(kOscillator1 + 2)});
    Scenario s;
    s.bank = WritePatchBank({p});
    s.globals = randomGlobals(rng);
    s.programs = 1;
    auto run = [&] {
        useFixedSeeds(5);
        engineInit(s.bank.data(), 44100);
        engineSetGlobals(s.globals.data());
        for (int k = 0; k < 32; ++k) {
            const uint8_t events[] = {static_cast<uint8_t>(0x90 | (k % 16)),
                                      static_cast<uint8_t>(k * 4), 100, kEndOfEvents};
            ProcessEvents(events);
        }
        std::vector<float> out(2 * 128 * 40);
        engineRender(out.data(), 128 * 40);
        return out;
    };
    ASSERT_TRUE(renderPathSet(RenderPath::Scalar));
    const std::vector<float> reference = run();
    for (int p = 1; p < kRenderPathCount; ++p) {
        if (renderPathSet(static_cast<RenderPath>(p))) {
            EXPECT_EQ(firstDifference(reference, run()), -1) << pathName(static_cast<RenderPath>(p));
        }
    }
}

} // namespace
} // namespace minnow

// Voices in lanes: every render path this processor has gives the bits of the
// voice-after-voice reference, on random patches of every mode, random event streams
// and several sample rates.
#include "synth/voice_lanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "synth/engine.h"
#include "tests/synth/random_song.h"

namespace minnow {
namespace {

using testing::randomGlobals;
using testing::randomPatch;
using testing::randomScenario;
using testing::render;
using testing::Scenario;

std::string pathName(RenderPath path) {
    static const char* const kNames[kRenderPathCount] = {"Scalar", "Sse2", "Avx2", "Avx512"};
    return kNames[static_cast<int>(path)];
}

// Restores the start-up choice whatever a test selected.
struct PathGuard {
    RenderPath saved = renderPath();
    ~PathGuard() { renderPathSet(saved); }
};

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

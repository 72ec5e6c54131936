// The General MIDI bank measured without ears, through the whole path a MIDI file
// takes (builder, song image, player, synthesizer): every program sounds over its
// range with finite samples and no clamping, sits at the MIDI standard's pitch and
// near the others' loudness, and the drum keys sound as their families should.
#include "tools/gm/gm_check.h"
#include "tools/gm/gm_song.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace minnow {
namespace {

using tool::RenderGmNotes;
using tool::TestNote;

constexpr double kSilentDb = -60.0;  // a note's RMS level below this counts as silence
constexpr double kPitchCents = 5.0;  // tolerance against the MIDI standard
constexpr double kLoudnessDb = 3.0;  // a program's middle C against the bank's median

double midiHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// The sixteen families of eight programs, one test each so that a failure names
// the family and the suite spreads over the test runner's jobs.
class GmFamily : public ::testing::TestWithParam<int> {};

TEST_P(GmFamily, EveryProgramSoundsOnEveryNoteWithoutNanOrClamping) {
    for (int p = 8 * GetParam(); p < 8 * GetParam() + 8; ++p) {
        const tool::RenderedSound run = RenderGmNotes(p, false, tool::NoteRun(),
                                                      tool::kNoteRunSeconds);
        EXPECT_TRUE(run.finite) << "program " << p;
        for (int key = tool::kNoteRunFirst; key <= tool::kNoteRunLast; ++key) {
            EXPECT_GT(tool::NoteRunLevel(run, key), kSilentDb) << "program " << p << " key " << key;
        }
        std::vector<TestNote> chord;
        for (int i = 0; i < 16; ++i) {
            chord.push_back({static_cast<uint8_t>(36 + 4 * i), 127, 0.0, 1.0});
        }
        const tool::RenderedSound loud = RenderGmNotes(p, false, chord, 2.0);
        EXPECT_TRUE(loud.finite) << "program " << p;
        EXPECT_EQ(loud.clampedSamples, 0u) << "program " << p << " peak " << loud.peak;
    }
}

TEST_P(GmFamily, PitchedProgramsSoundAtTheMidiStandard) {
    for (int p = 8 * GetParam(); p < 8 * GetParam() + 8; ++p) {
        if (!tool::HasPitch(p)) {
            continue;
        }
        const tool::PitchWindow window = tool::PitchWindowOf(p);
        for (int key : {48, 60, 72}) {
            const tool::RenderedSound s =
                RenderGmNotes(p, false, {{static_cast<uint8_t>(key), 100, 0.0, 1.6}}, 1.6, true);
            const double hz = tool::EstimatePitch(tool::MonoSection(s.stereo, window.from, window.to));
            ASSERT_GT(hz, 0.0) << "program " << p << " key " << key;
            int octaves = 0;
            const double cents = tool::CentsFrom(hz, midiHz(key), &octaves);
            EXPECT_EQ(octaves, 0) << "program " << p << " key " << key << ": " << hz << " Hz";
            EXPECT_LE(std::fabs(cents), kPitchCents)
                << "program " << p << " key " << key << ": " << hz << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, GmFamily, ::testing::Range(0, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Programs" + std::to_string(8 * info.param) + "To" +
                                    std::to_string(8 * info.param + 7);
                         });

TEST(GmBankLevels, EveryMiddleCIsWithinThreeDecibelsOfTheBanksMedian) {
    std::vector<double> loudness;
    for (int p = 0; p < tool::kGmPrograms; ++p) {
        const tool::RenderedSound s = RenderGmNotes(p, false, {{60, 100, 0.0, 1.0}}, 2.5);
        loudness.push_back(tool::IntegratedLoudness(s.stereo));
    }
    std::vector<double> sorted = loudness;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (int p = 0; p < tool::kGmPrograms; ++p) {
        EXPECT_NEAR(loudness[p], median, kLoudnessDb) << "program " << p;
    }
}

struct DrumSound {
    double centroid;
    double decay;
};

DrumSound drum(uint8_t key, bool wholeKit = false) {
    const tool::RenderedSound s = RenderGmNotes(0, true, {{key, 100, 0.0, 0.1}}, 3.0, true,
                                                wholeKit);
    EXPECT_TRUE(s.finite);
    const std::vector<float> mono = tool::MonoSection(s.stereo, 0.0, 3.0);
    EXPECT_GT(tool::Rms(mono), 1e-4) << "key " << int(key);
    return {tool::SpectralCentroid(mono), tool::DecayTime(mono)};
}

TEST(GmDrums, KickSnareAndHatDifferInBrightnessAndLength) {
    for (bool wholeKit : {false, true}) {
        SCOPED_TRACE(wholeKit ? "whole kit" : "family patches");
        const DrumSound kick = drum(36, wholeKit), snare = drum(38, wholeKit),
                        hat = drum(42, wholeKit);
        // Each at least half an octave brighter than the one before.
        EXPECT_GT(snare.centroid, 1.4 * kick.centroid);
        EXPECT_GT(hat.centroid, 1.4 * snare.centroid);
        // Lengths differ by at least a fifth of the longer.
        auto distinct = [](double a, double b) { return std::fabs(a - b) > 0.2 * std::max(a, b); };
        EXPECT_TRUE(distinct(kick.decay, snare.decay)) << kick.decay << " " << snare.decay;
        EXPECT_TRUE(distinct(snare.decay, hat.decay)) << snare.decay << " " << hat.decay;
        EXPECT_TRUE(distinct(kick.decay, hat.decay)) << kick.decay << " " << hat.decay;
    }
}

TEST(GmDrums, OpenHatAndCymbalsRingLongerThanAClosedHat) {
    const double closed = drum(42).decay;
    EXPECT_GT(drum(46).decay, 1.5 * closed);
    EXPECT_GT(drum(49).decay, 3.0 * closed);
    EXPECT_GT(drum(49).centroid, 3000.0);
}

TEST(GmDrums, TomsRiseFromLowFloorToHigh) {
    double previous = 0.0;
    for (uint8_t key : {41, 43, 45, 47, 48, 50}) {
        const double centroid = drum(key).centroid;
        EXPECT_GT(centroid, previous) << "key " << int(key);
        previous = centroid;
    }
}

TEST(GmDrums, EveryKitKeySounds) {
    for (uint8_t key = 35; key <= 81; ++key) {
        drum(key);
    }
}

} // namespace
} // namespace minnow

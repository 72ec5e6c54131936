// The General MIDI bank measured without ears, through the whole path a MIDI file
// takes (builder, song image, player, synthesizer): every program sounds over its
// range with finite samples and no clamping, sits at the MIDI standard's pitch and
// within reach of the others' loudness, each family has the envelope and
// brightness a listener knows it by, the default reverb stays a small room, and
// the drum keys sound as their families should.
#include "tools/analysis/spectrum.h"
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
// A program's middle C against the bank's median: soft instruments sit well below
// it, as they do in any General MIDI player, but none is lost.
constexpr double kSpreadDb = 18.0;
constexpr double kKitDb = 8.0; // a kick or snare hit against the same median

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

// Level in dB (RMS of left plus right) of the loudest 100 ms of `stereo`: a short
// knock and a held pad both show how loud they strike the ear.
double loudest100ms(const std::vector<float>& stereo) {
    const std::vector<float> mono = tool::MonoSection(stereo, 0.0, 2.5);
    constexpr size_t kWindow = 4410;
    double best = 1e-20;
    for (size_t start = 0; start + kWindow <= mono.size(); start += kWindow / 4) {
        double energy = 0.0;
        for (size_t i = start; i < start + kWindow; ++i) {
            energy += static_cast<double>(mono[i]) * mono[i];
        }
        best = std::max(best, energy / kWindow);
    }
    return 10.0 * std::log10(best);
}

// Levels follow the instruments (a flute sits below a trumpet, a woodblock's knock
// below a brass section), so they spread; but no program is lost or blares.
TEST(GmBankLevels, EveryMiddleCIsWithinReachOfTheBanksMedian) {
    std::vector<double> level;
    for (int p = 0; p < tool::kGmPrograms; ++p) {
        level.push_back(loudest100ms(RenderGmNotes(p, false, {{60, 100, 0.0, 1.0}}, 2.5).stereo));
    }
    std::vector<double> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (int p = 0; p < tool::kGmPrograms; ++p) {
        EXPECT_NEAR(level[p], median, kSpreadDb) << "program " << p;
    }
    // The kit against the melodic programs: a kick and a snare hit land near a
    // middle C, as in common General MIDI players, neither buried nor on top.
    for (uint8_t key : {36, 38}) {
        const tool::RenderedSound hit = RenderGmNotes(0, true, {{key, 100, 0.0, 0.1}}, 2.5);
        EXPECT_NEAR(loudest100ms(hit.stereo), median, kKitDb) << "key " << int(key);
    }
}

// Level in dB of each 10 ms frame of a dry middle C held for `hold` seconds.
std::vector<double> frameLevels(int program, double hold = 1.0, double seconds = 1.6) {
    const tool::RenderedSound s = RenderGmNotes(program, false, {{60, 100, 0.0, hold}}, seconds,
                                                true);
    const std::vector<float> mono = tool::MonoSection(s.stereo, 0.0, seconds);
    constexpr size_t kFrame = 441;
    std::vector<double> levels;
    for (size_t start = 0; start + kFrame <= mono.size(); start += kFrame) {
        double energy = 1e-20;
        for (size_t i = start; i < start + kFrame; ++i) {
            energy += static_cast<double>(mono[i]) * mono[i];
        }
        levels.push_back(10.0 * std::log10(energy / kFrame));
    }
    return levels;
}

struct Envelope {
    double attack; // seconds until the level is within 3 dB of its peak
    double held;   // dB against the peak at 0.9 s, the key still down
};

Envelope envelopeOf(int program) {
    const std::vector<double> levels = frameLevels(program);
    const double peak = *std::max_element(levels.begin(), levels.end());
    size_t reach = 0;
    while (levels[reach] < peak - 3.0) {
        ++reach;
    }
    return {reach * 0.01, levels[90] - peak};
}

// What makes a family recognisable in its envelope: struck and plucked strings
// and bars die away under a held key; bowed, blown and drawn sounds hold; bowed
// strings, choirs and pads swell in where struck sounds speak at once.
TEST(GmBankFamilies, StruckAndPluckedSoundsDecayWhileBlownAndBowedOnesHold) {
    // Piano, marimba, nylon and steel guitars, acoustic bass, synth bass, harp.
    for (int p : {0, 12, 24, 25, 32, 38, 46}) {
        EXPECT_LT(envelopeOf(p).held, -10.0) << "program " << p;
    }
    // Drawbar and church organs, string ensemble, trumpet, alto sax, clarinet, flute.
    for (int p : {16, 19, 48, 56, 65, 71, 73}) {
        EXPECT_GT(envelopeOf(p).held, -6.0) << "program " << p;
    }
}

TEST(GmBankFamilies, BowedVoicedAndPadSoundsSwellInWhereStruckOnesSpeakAtOnce) {
    for (int p : {0, 12, 24, 33}) {
        EXPECT_LE(envelopeOf(p).attack, 0.015) << "program " << p;
    }
    // Violin, string ensemble, choir, warm pad.
    for (int p : {40, 48, 52, 89}) {
        EXPECT_GE(envelopeOf(p).attack, 0.06) << "program " << p;
    }
}

double centroidOf(int program) {
    const tool::RenderedSound s = RenderGmNotes(program, false, {{60, 100, 0.0, 1.0}}, 1.0, true);
    return tool::SpectralCentroid(tool::MonoSection(s.stereo, 0.2, 0.9));
}

// Brightness tells reeds and brass from flutes, steel strings from nylon.
TEST(GmBankFamilies, BrighterInstrumentsAreBrighterOnTheSameNote) {
    struct Pair {
        int brighter;
        int darker;
    };
    const Pair pairs[] = {
        {65, 73}, // alto sax over flute
        {68, 73}, // oboe over flute
        {56, 60}, // trumpet over French horn
        {25, 24}, // steel-string over nylon guitar
    };
    for (const Pair& pair : pairs) {
        EXPECT_GT(centroidOf(pair.brighter), 1.2 * centroidOf(pair.darker))
            << "program " << pair.brighter << " against " << pair.darker;
    }
}

// The default reverb is a small room: a short note's tail sits tens of decibels
// below the note, as in common General MIDI players, yet is there.
TEST(GmBankSpace, AShortNotesReverbTailSitsFarBelowTheNote) {
    for (int p : {0, 24, 56}) {
        const std::vector<TestNote> note = {{60, 100, 0.0, 0.3}};
        const tool::RenderedSound wet = RenderGmNotes(p, false, note, 2.0);
        const tool::RenderedSound dry = RenderGmNotes(p, false, note, 2.0, true);
        const double energy = std::pow(tool::Rms(tool::MonoSection(dry.stereo, 0.0, 0.3)), 2);
        const double tail = std::pow(tool::Rms(tool::MonoSection(wet.stereo, 0.6, 1.8)), 2) -
                            std::pow(tool::Rms(tool::MonoSection(dry.stereo, 0.6, 1.8)), 2);
        ASSERT_GT(tail, 0.0) << "program " << p;
        const double db = 10.0 * std::log10(tail / energy);
        EXPECT_LT(db, -35.0) << "program " << p;
        EXPECT_GT(db, -65.0) << "program " << p;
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
        // A kick and a snare are both short thumps; a hat's hiss differs in length
        // from both by at least a fifth of the longer.
        auto distinct = [](double a, double b) { return std::fabs(a - b) > 0.2 * std::max(a, b); };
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

// Hi-hats ring down into the mids; shakers, cabasa, maracas and guiros are hiss
// alone. A listener tells them apart by that low share.
double shareBelow(uint8_t key, double hz) {
    const tool::RenderedSound s = RenderGmNotes(0, true, {{key, 100, 0.0, 0.1}}, 0.5, true);
    const std::vector<float> mono = tool::MonoSection(s.stereo, 0.0, 0.5);
    constexpr size_t kSize = 16384;
    const std::vector<double> power = tool::PowerSpectrum(mono.data(), mono.size(), 0, kSize);
    double below = 0.0, all = 1e-30;
    for (size_t i = 0; i < power.size(); ++i) {
        const double f = static_cast<double>(i) * 44100.0 / kSize;
        all += power[i];
        below += f < hz ? power[i] : 0.0;
    }
    return below / all;
}

TEST(GmDrums, HiHatsReachLowerThanShakers) {
    for (uint8_t hat : {42, 44, 46}) {
        for (uint8_t shaker : {69, 70, 73}) {
            EXPECT_GT(shareBelow(hat, 4000.0), 2.0 * shareBelow(shaker, 4000.0))
                << "hat " << int(hat) << ", shaker " << int(shaker);
        }
    }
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

// minnow-gm-check: measures the built-in General MIDI bank and prints tables:
//   loudness  integrated loudness of each program's middle C and of a C major chord
//   pitch     each program's pitch at C3, C4 and C5 against the MIDI standard
//   range     each program's level over notes 36..96 and a 16-note chord at velocity 127
//   drums     spectral centroid and decay of every drum key
// With no argument it prints all four.
#include "synth/lane_kernels.h"
#include "tools/gm/gm_check.h"
#include "tools/gm/gm_song.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace minnow::tool;

// One name per drum key from 35 to 81 (47 entries), read by drums() as kDrumKeyNames[key - 35], so
// the array and that loop's bounds must change together.
constexpr const char* kDrumKeyNames[] = {
    "acoustic bass drum", "bass drum 1", "side stick", "acoustic snare", "hand clap",
    "electric snare", "low floor tom", "closed hi-hat", "high floor tom", "pedal hi-hat",
    "low tom", "open hi-hat", "low-mid tom", "hi-mid tom", "crash cymbal 1", "high tom",
    "ride cymbal 1", "Chinese cymbal", "ride bell", "tambourine", "splash cymbal", "cowbell",
    "crash cymbal 2", "vibraslap", "ride cymbal 2", "high bongo", "low bongo", "mute high conga",
    "open high conga", "low conga", "high timbale", "low timbale", "high agogo", "low agogo",
    "cabasa", "maracas", "short whistle", "long whistle", "short guiro", "long guiro", "claves",
    "high wood block", "low wood block", "mute cuica", "open cuica", "mute triangle",
    "open triangle"};

// Equal temperament with key 69 at 440 Hz: key 60 gives 440 · 2^(-9/12) ≈ 261.63 Hz, key 48 ≈
// 130.81 Hz and key 72 ≈ 523.25 Hz.
double midiHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Renders are 2.5 s for notes of at most 1 s, so the release and reverb tail, with the sends left
// on, count toward the loudness.
void loudness() {
    std::printf("# program: LUFS of middle C (velocity 100, 1 s) and of C-E-G-C chord\n");
    for (int p = 0; p < kGmPrograms; ++p) {
        const RenderedSound note = RenderGmNotes(p, false, {{60, 100, 0.0, 1.0}}, 2.5);
        const RenderedSound chord = RenderGmNotes(
            p, false, {{60, 100, 0.0, 1.0}, {64, 100, 0.0, 1.0}, {67, 100, 0.0, 1.0},
                       {72, 100, 0.0, 1.0}},
            2.5);
        std::printf("%3d %7.2f %7.2f\n", p, IntegratedLoudness(note.stereo),
                    IntegratedLoudness(chord.stereo));
    }
    std::printf("# drum patch: LUFS of its key at velocity 100, and of a 4-hit bar\n");
    // Each drum patch is measured by its representative key; the wholeKit flag is passed on so the
    // whole-kit entry is heard through the kit patch rather than a family patch.
    for (const DrumPatchKey& d : DrumPatchKeys()) {
        const RenderedSound hit = RenderGmNotes(0, true, {{d.key, 100, 0.0, 0.1}}, 2.5, false,
                                                d.wholeKit);
        // Four 0.1 s hits 0.5 s apart end at 1.6 s, leaving 0.9 s of tail inside the 2.5 s render.
        const RenderedSound bar = RenderGmNotes(
            0, true, {{d.key, 100, 0.0, 0.1}, {d.key, 100, 0.5, 0.1}, {d.key, 100, 1.0, 0.1},
                      {d.key, 100, 1.5, 0.1}},
            2.5, false, d.wholeKit);
        std::printf("%3d %7.2f %7.2f\n", d.patch, IntegratedLoudness(hit.stereo),
                    IntegratedLoudness(bar.stereo));
    }
}

void pitch() {
    std::printf("# program: Hz, cents from the MIDI standard and octaves off at notes 48, 60, "
                "72 (reverb and echo sends off)\n");
    for (int p = 0; p < kGmPrograms; ++p) {
        std::printf("%3d", p);
        for (int key : {48, 60, 72}) {
            // The render lasts exactly the 1.6 s hold that PitchWindowOf assumes, and dry is set
            // so the reverb's resonances do not pull the estimate.
            const RenderedSound sound = RenderGmNotes(p, false, {{static_cast<uint8_t>(key), 100,
                                                                  0.0, 1.6}},
                                                      1.6, true);
            const PitchWindow w = PitchWindowOf(p);
            const double hz = EstimatePitch(MonoSection(sound.stereo, w.from, w.to));
            int octaves = 0;
            // EstimatePitch returns 0 when it finds no period; the cents column then prints NaN
            // and the octave column stays at 0.
            const double cents = hz > 0.0 ? CentsFrom(hz, midiHz(key), &octaves) : NAN;
            std::printf("  %8.2f Hz %+7.2f c %+d", hz, cents, octaves);
        }
        std::printf("\n");
    }
}

void range() {
    std::printf("# program: quietest and loudest note 36..96 (dB RMS), chord peak, clamps, finite\n");
    for (int p = 0; p < kGmPrograms; ++p) {
        const RenderedSound run = RenderGmNotes(p, false, NoteRun(), kNoteRunSeconds);
        // Starting at +infinity and -infinity lets the first note's level replace both bounds.
        double quiet = HUGE_VAL, loud = -HUGE_VAL;
        for (int key = kNoteRunFirst; key <= kNoteRunLast; ++key) {
            const double level = NoteRunLevel(run, key);
            quiet = std::min(quiet, level);
            loud = std::max(loud, level);
        }
        std::vector<TestNote> chord;
        // Keys 36, 40, …, 96 (36 + 4·15), spanning the same range as the note run, all at velocity
        // 127 to drive the output toward its 16-bit clamp.
        for (int i = 0; i < 16; ++i) {
            chord.push_back({static_cast<uint8_t>(36 + 4 * i), 127, 0.0, 1.0});
        }
        const RenderedSound loudChord = RenderGmNotes(p, false, chord, 2.0);
        // Finite is reported for both renders together, so one NaN or infinity in either marks the
        // program.
        std::printf("%3d %7.2f %7.2f  peak %.3f clamps %llu %s\n", p, quiet, loud,
                    static_cast<double>(loudChord.peak),
                    static_cast<unsigned long long>(loudChord.clampedSamples),
                    run.finite && loudChord.finite ? "finite" : "NOT FINITE");
    }
}

void drums() {
    std::printf("# key: centroid Hz, decay s (to -30 dB), LUFS at velocity 100\n");
    // Each key is rendered alone on the drum channel without the whole-kit channel filling, so it
    // sounds through whatever patch the drum channel then plays.
    for (int key = 35; key <= 81; ++key) {
        const RenderedSound s = RenderGmNotes(0, true, {{static_cast<uint8_t>(key), 100, 0.0, 0.1}},
                                              3.0);
        // The section spans the whole 3 s render, so centroid and decay see the full hit and its
        // tail.
        const std::vector<float> mono = MonoSection(s.stereo, 0.0, 3.0);
        std::printf("%2d %-20s %8.0f %6.2f %7.2f\n", key, kDrumKeyNames[key - 35],
                    SpectralCentroid(mono), DecayTime(mono), IntegratedLoudness(s.stereo));
    }
}

} // namespace

int main(int argc, char** argv) {
    minnow::laneKernelsUse(minnow::kAllLaneKernels); // every lane render the processor can run
    // With no argument every table is printed; an unknown word matches none of the branches below,
    // prints nothing and still exits 0.
    const std::string what = argc > 1 ? argv[1] : "all";
    try {
        // Fewer than five arguments with "note" falls through to the table branches, none of which
        // match, so nothing is printed.
        if (what == "note" && argc >= 5) {
            // One program's note over successive 0.2 s windows: pitch and level.
            const int p = std::atoi(argv[2]);
            const int key = std::atoi(argv[3]);
            const double seconds = std::atof(argv[4]);
            // A program number of kGmPrograms or more selects the drum channel; any sixth
            // argument, whatever its text, turns on dry.
            const RenderedSound s = RenderGmNotes(
                p, p >= kGmPrograms, {{static_cast<uint8_t>(key), 100, 0.0, seconds}}, seconds,
                argc > 5);
            // 0.2 s windows step by 0.1 s, so each overlaps the next by half; for 1 s the starts
            // run 0.0 to 0.8.
            for (double t = 0.0; t + 0.2 <= seconds; t += 0.1) {
                const std::vector<float> mono = MonoSection(s.stereo, t, t + 0.2);
                const double hz = EstimatePitch(mono);
                // Unlike CentsFrom this does not fold octaves, so an octave error shows as about
                // ±1200 c; the 1e-30 keeps log10 finite on silence.
                std::printf("%.1f s: %8.2f Hz %+8.2f c  %7.2f dB\n", t, hz,
                            hz > 0 ? 1200.0 * std::log2(hz / midiHz(key)) : NAN,
                            20.0 * std::log10(Rms(mono) + 1e-30));
            }
            return 0;
        }
        if (what == "loudness" || what == "all") {
            loudness();
        }
        if (what == "pitch" || what == "all") {
            pitch();
        }
        if (what == "range" || what == "all") {
            range();
        }
        if (what == "drums" || what == "all") {
            drums();
        }
    } catch (const std::exception& e) {
        // Any standard exception from a render ends the run with exit status 1 after the tables
        // printed so far.
        std::fprintf(stderr, "minnow-gm-check: %s\n", e.what());
        return 1;
    }
    return 0;
}

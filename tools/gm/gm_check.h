// Ear-free checks of the General MIDI bank: renders single programs and drum keys
// through the whole tool path (General MIDI builder, song image, player) and
// measures loudness, pitch, spectral centroid and decay.
#pragma once

#include "tools/compose/midi_reader.h"

#include <cstdint>
#include <vector>

namespace minnow::tool {

struct RenderedSound {
    std::vector<float> stereo; // interleaved left/right, 44,100 Hz
    bool finite = true;        // no NaN or infinity in the engine's floats
    float peak = 0.0f;
    uint64_t clampedSamples = 0; // samples at the 16-bit clamp of the audio output
};

struct TestNote {
    uint8_t key = 60;
    uint8_t velocity = 100;
    double start = 0.0;  // seconds
    double length = 1.0; // seconds until the note-off
};

// Plays `notes` with `program` (0..127) on MIDI channel 0, or on the drum
// channel when `drums` is set, through the General MIDI bank, with fixed seeds,
// for `seconds`. `dry` silences the reverb and echo sends: a reverb rings on at
// its own resonances after a short note has died, which moves the pitch that a
// measurement of the whole output would find.
// `wholeKit` puts notes after the end of the render on every other channel and
// two more drum families, so that no channel is left free and the drum channel
// plays the whole-kit patch.
RenderedSound RenderGmNotes(int program, bool drums, const std::vector<TestNote>& notes,
                            double seconds, bool dry = false, bool wholeKit = false);

// Plays a General MIDI file through the bank as RenderGmNotes does.
RenderedSound RenderGmMidi(const MidiFile& midi, double seconds, bool dry = false);

// The bank patch of each drum family and of the whole kit, with the key that
// represents it in the loudness table.
struct DrumPatchKey {
    int patch;
    uint8_t key;
    bool wholeKit;
};
std::vector<DrumPatchKey> DrumPatchKeys();

// Where a program's pitch is measured, in seconds after a note-on held for 1.6 s:
// four periods of the modulation wheel's vibrato rate from 0.2 s on, or early in
// the note for the short percussive programs.
struct PitchWindow {
    double from;
    double to;
};
PitchWindow PitchWindowOf(int program);

// False for the programs that have no single pitch: the chords of the orchestra
// hit and the fifths lead, the reverse cymbal and the sound effects.
bool HasPitch(int program);

// Every note from 36 to 96, one after the other (0.3 s each, 0.4 s apart), and
// the level in dBFS (RMS of left plus right) of one of them in its 0.4 s.
inline constexpr int kNoteRunFirst = 36;
inline constexpr int kNoteRunLast = 96;
inline constexpr double kNoteRunStep = 0.4;
inline constexpr double kNoteRunSeconds = (kNoteRunLast - kNoteRunFirst + 1) * kNoteRunStep + 0.5;
std::vector<TestNote> NoteRun();
double NoteRunLevel(const RenderedSound& run, int key);

// Integrated loudness in LUFS (-infinity for silence).
double IntegratedLoudness(const std::vector<float>& stereo);

// Left plus right over [from, to) seconds.
std::vector<float> MonoSection(const std::vector<float>& stereo, double from, double to);

// Fundamental frequency in Hz of a steady periodic signal, by the normalised
// difference function (YIN) refined over many periods; 0 when no period between
// 25 Hz and 4 kHz is found.
double EstimatePitch(const std::vector<float>& mono);

// Cents from `expectedHz`, after folding whole octaves away; `octaves` receives
// the octaves between the two.
double CentsFrom(double hz, double expectedHz, int* octaves);

// Power-weighted mean frequency of the spectrum, in Hz.
double SpectralCentroid(const std::vector<float>& mono);

// Seconds from the loudest 10 ms frame until the level has fallen 30 dB below it.
double DecayTime(const std::vector<float>& mono);

// Root mean square over the whole signal.
double Rms(const std::vector<float>& mono);

} // namespace minnow::tool

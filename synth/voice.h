// One voice: three oscillators, two filters in one of three routings, a
// distortion, two envelopes and two LFOs, panned into the channel buffer with a
// per-sample amplitude ramp.
#pragma once

#include <cstdint>

#include "synth/units/distortion.h"
#include "synth/units/envelope.h"
#include "synth/units/filter.h"
#include "synth/units/lfo.h"
#include "synth/units/oscillator.h"

namespace minnow {

struct Voice {
    int32_t note;          // note number, 0..127
    float velocity;        // 0..127
    int32_t gate;          // 1 from note start until release
    float amplitude;       // carried from block to block
    float amplitudeStep;   // per-sample change during the current block
    float voiceTranspose;  // semitones
    int32_t routing;       // 0 filter 1 only, 2 parallel, anything else serial
    float gainLeft;
    float gainRight;
    float filter1Weight;   // parallel routing weights
    float filter2Weight;
    int32_t phaseReset;    // nonzero: oscillator phases restart at note start
    OscillatorState oscillators[3];
    FilterState filters[2];
    EnvelopeState envelopes[2]; // envelope 1 is the amplitude envelope
    LfoState lfos[2];
    DistortionState distortion;
};

inline constexpr int kVoiceParamTotal = 59;

// What a voice's units were last set from: a unit whose parameter block (and, for an
// oscillator, note pitch) is bit for bit the same keeps its coefficients, which are
// then exactly what its set would compute again. The engine zero-fills it (invalid).
struct VoiceParamCache {
    float params[kVoiceParamTotal];
    float notePitch;
    uint32_t rateGeneration;
    int32_t valid;
};

void voiceInit(Voice& voice);
void voiceSetParams(Voice& voice, const float* params);
// voiceSetParams, skipping the unit sets whose inputs did not change since the last
// call with the same cache; the result is identical.
void voiceSetParamsCached(Voice& voice, const float* params, VoiceParamCache& cache);
void voiceStartNote(Voice& voice, int32_t note, int32_t velocity);
void voiceRelease(Voice& voice);
void voiceStep(Voice& voice);
// Renders n samples and adds them, panned, into the engine's channel buffer:
// voiceRenderMono, then voicePan.
void voiceRender(Voice& voice, int32_t n);
// Renders n samples after the distortion and the amplitude ramp into `out` (which may
// be the engine's voice buffer itself) and advances the voice's state.
void voiceRenderMono(Voice& voice, int32_t n, float* out);
// The parts of voiceRenderMono before and after the filters, for a render that runs
// the filters of several voices side by side: the oscillators into `buf` (cleared
// first), then the distortion and the amplitude ramp from `buf` into `out` (which
// may be `buf`).
void voiceRenderOscillators(Voice& voice, int32_t n, float* buf);
void voiceRenderDistortionAndAmplitude(Voice& voice, int32_t n, float* buf, float* out);
// Adds n mono samples, panned with the voice's gains, into the channel buffer.
void voicePan(const Voice& voice, const float* mono, int32_t n);

} // namespace minnow

// Voice oscillator: box-filtered triangle/saw and pulse, polynomial sine, filtered
// noise and a phase-modulated sine, rendered into the voice's mono buffer.
#pragma once

#include <cstdint>
#include <type_traits>

namespace minnow {

// Waveform selector: the low three bits of the rounded mode parameter. Selectors 6 and
// 7 are silent as 0 is.
enum class OscillatorMode : int32_t {
    Off = 0,
    TriSaw = 1, // rises over the first `color`/128 of the cycle, falls over the rest
    Pulse = 2,  // high for the first `color`/128 of the cycle, low for the rest
    Sine = 3,
    Noise = 4,  // white noise through a resonant filter tuned by transpose and detune
    FmSine = 5, // sine whose phase is offset by the buffer; replaces the buffer
};

// Parameters on the 0..128 patch scale.
struct OscillatorParams {
    float mode;      // selector, rounded to an integer; see OscillatorMode
    float ring;      // rounded; bit 0 set: multiply the buffer instead of adding to it
    float transpose; // semitones, 64 = none
    float detune;    // 1/128 semitone steps, 64 = none
    float color;     // corner position (color / 128 of the cycle) and noise resonance
    float volume;    // gain = volume / 128
};
static_assert(sizeof(OscillatorParams) == 6 * sizeof(float));

// Working record. The engine zero-fills it before `init`.
struct OscillatorState {
    int32_t mode;       // rounded selector; `render` uses mode & 7
    int32_t ring;       // rounded flag; `render` uses ring & 1
    uint32_t phase;     // 32-bit phase, 2^32 per cycle
    uint32_t increment; // phase step per sample; at most 2^31 (half the sample rate)
    uint32_t corner;    // corner position as a 32-bit cycle fraction
    float noiseCoef;    // frequency coefficient of the noise filter
    float noiseDamp;    // damping of the noise filter: 1 - sqrt(color / 128)
    uint32_t seed;      // noise generator state
    float gain;         // output gain, volume / 128
    float noiseLow;     // noise filter low-pass state
    float noiseBand;    // noise filter band-pass state
    float notePitch;    // written by the voice: note plus voice transpose, in semitones
    float pitchOffset;  // transpose and detune, in semitones

    // Phase 0, noise filter cleared, a fresh noise seed from drawSeed().
    void init();

    // Recomputes every derived field from 0..128 parameters, once per block. Reads
    // notePitch, which the voice writes first. Phase, seed and noise filter survive.
    void set(const OscillatorParams& p);

    // Recomputes increment and noiseCoef from notePitch and pitchOffset (semitones).
    void updatePitch();

    // Renders `count` samples into the mono buffer in place: adds to it, multiplies it
    // (ring), or, in FmSine, reads it as phase modulation and replaces it.
    void render(float* buffer, int32_t count);
};
static_assert(std::is_trivially_copyable_v<OscillatorState>);
static_assert(std::is_standard_layout_v<OscillatorState>);
static_assert(sizeof(OscillatorState) == 13 * 4);

} // namespace minnow

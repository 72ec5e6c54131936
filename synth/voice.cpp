// Voice: note start and release, the per-block step and the render chain.
#include "synth/voice.h"

#include <cstring>

#include "synth/engine.h"
#include "synth/patch.h"
#include "synth/units/numerics.h"
#include "synth/voice_routing.h"

namespace minnow {

namespace {

// Balance weights scale by 1/64 per step from the centre. For example, balance 96 gives d = 32, so
// filter 1's weight becomes 1 - 32/64 = 0.5 while filter 2's stays 1.
constexpr float kBalanceScale = 0.015625f; // 1/64


// Every oscillator gets the same note pitch, the voice transpose plus the note number. It is
// rewritten both when the transpose changes and when a note starts, since either input moves it.
void writeNotePitch(Voice& voice) {
    const float pitch = voice.voiceTranspose + static_cast<float>(voice.note);
    for (OscillatorState& osc : voice.oscillators) {
        osc.notePitch = pitch;
    }
}

// Keeps the cache's params array and its memcpy the exact size of the voice's parameter set.
static_assert(kVoiceParamTotal == kVoiceParamCount);

// The voice's own fields: cheap, recomputed every time.
void setOwnFields(Voice& voice, const float* p) {
    // A parameter of 64 means no transpose, and 76 means +12 semitones. This must be set before
    // writeNotePitch reads it.
    voice.voiceTranspose = p[kVoiceTranspose] - 64.0f;
    writeNotePitch(voice);
    voice.routing = toInt(p[kRouting]);
    voice.phaseReset = toInt(p[kPhaseReset]);

    // Constant-power pan.
    const float x = p[kPan] * kOneOver128;
    voice.gainLeft = squareRoot(1.0f - x);
    voice.gainRight = squareRoot(x);

    const float d = p[kBalance] - 64.0f;
    // A positive offset lowers filter 1's weight, and a negative one lowers filter 2's. At the
    // centre both weights are 1.
    if (toInt(d) >= 0) {
        voice.filter1Weight = 1.0f - d * kBalanceScale;
        voice.filter2Weight = 1.0f;
    } else {
        voice.filter1Weight = 1.0f;
        voice.filter2Weight = 1.0f + d * kBalanceScale;
    }
}

// Whether count floats match bit for bit.
bool sameBits(const float* a, const float* b, int count) {
    // The comparison is by bit pattern, so +0 and -0 count as different and a NaN matches only an
    // identical NaN. Any difference makes the unit's set run again.
    return std::memcmp(a, b, sizeof(float) * static_cast<size_t>(count)) == 0;
}

} // namespace

// Resets the units only. Note, gate, amplitude and the other own fields are left as they are.
void voiceInit(Voice& voice) {
    for (OscillatorState& osc : voice.oscillators) {
        osc.init();
    }
    for (EnvelopeState& env : voice.envelopes) {
        env.init();
    }
    for (FilterState& filter : voice.filters) {
        filter.init();
    }
    for (LfoState& lfo : voice.lfos) {
        lfo.init();
    }
    voice.distortion.init();
}

// The own fields come first, so the oscillators see the new note pitch when their set runs.
void voiceSetParams(Voice& voice, const float* p) {
    setOwnFields(voice, p);

    voice.oscillators[0].set(paramBlock<OscillatorParams>(p, kOscillator1));
    voice.oscillators[1].set(paramBlock<OscillatorParams>(p, kOscillator2));
    voice.oscillators[2].set(paramBlock<OscillatorParams>(p, kOscillator3));
    voice.envelopes[0].set(paramBlock<EnvelopeParams>(p, kEnvelope1));
    voice.envelopes[1].set(paramBlock<EnvelopeParams>(p, kEnvelope2));
    voice.filters[0].set(paramBlock<FilterParams>(p, kFilter1));
    voice.filters[1].set(paramBlock<FilterParams>(p, kFilter2));
    voice.lfos[0].set(paramBlock<LfoParams>(p, kLfo1));
    voice.lfos[1].set(paramBlock<LfoParams>(p, kLfo2));
    voice.distortion.set(paramBlock<DistortionParams>(p, kVoiceDistortion));
}

void voiceSetParamsCached(Voice& voice, const float* p, VoiceParamCache& cache) {
    setOwnFields(voice, p);
    // A cache that was never filled, or whose rate generation differs from rates.generation,
    // counts as fully changed, so every unit is set again.
    const bool valid = cache.valid != 0 && cache.rateGeneration == rates.generation;
    const float* last = cache.params;
    // Redo a unit's set unless its block is unchanged (same order as voiceSetParams;
    // the units share nothing, so skipping one never affects another).
    auto changed = [&](int first, int count) { return !valid || !sameBits(p + first, last + first, count); };
    const float pitch = voice.oscillators[0].notePitch;
    // Oscillator coefficients also depend on note pitch, so a new note or transpose redoes all
    // three oscillator sets even when their parameter blocks match.
    const bool samePitch = valid && sameBits(&pitch, &cache.notePitch, 1);
    constexpr int kOsc = sizeof(OscillatorParams) / sizeof(float);
    constexpr int kEnv = sizeof(EnvelopeParams) / sizeof(float);
    constexpr int kFilt = sizeof(FilterParams) / sizeof(float);
    constexpr int kLfo = sizeof(LfoParams) / sizeof(float);
    constexpr int kDist = sizeof(DistortionParams) / sizeof(float);
    const int oscillators[3] = {kOscillator1, kOscillator2, kOscillator3};
    for (int k = 0; k < 3; ++k) {
        if (!samePitch || changed(oscillators[k], kOsc)) {
            voice.oscillators[k].set(paramBlock<OscillatorParams>(p, oscillators[k]));
        }
    }
    if (changed(kEnvelope1, kEnv)) {
        voice.envelopes[0].set(paramBlock<EnvelopeParams>(p, kEnvelope1));
    }
    if (changed(kEnvelope2, kEnv)) {
        voice.envelopes[1].set(paramBlock<EnvelopeParams>(p, kEnvelope2));
    }
    if (changed(kFilter1, kFilt)) {
        voice.filters[0].set(paramBlock<FilterParams>(p, kFilter1));
    }
    if (changed(kFilter2, kFilt)) {
        voice.filters[1].set(paramBlock<FilterParams>(p, kFilter2));
    }
    if (changed(kLfo1, kLfo)) {
        voice.lfos[0].set(paramBlock<LfoParams>(p, kLfo1));
    }
    if (changed(kLfo2, kLfo)) {
        voice.lfos[1].set(paramBlock<LfoParams>(p, kLfo2));
    }
    if (changed(kVoiceDistortion, kDist)) {
        voice.distortion.set(paramBlock<DistortionParams>(p, kVoiceDistortion));
    }
    // The whole parameter array is recorded after the sets, together with the pitch and rate
    // generation they were computed from.
    std::memcpy(cache.params, p, sizeof cache.params);
    cache.notePitch = pitch;
    cache.rateGeneration = rates.generation;
    cache.valid = 1;
}

// The phaseReset flag used here is the one from the last parameter set. updatePitch runs after the
// new note pitch has been written.
void voiceStartNote(Voice& voice, int32_t note, int32_t velocity) {
    voice.note = note;
    writeNotePitch(voice);
    voice.velocity = static_cast<float>(velocity);
    voice.gate = 1;
    // A re-struck voice attacks from the level it had reached.
    voice.envelopes[0].state = EnvelopeStage::Attack;
    voice.envelopes[1].state = EnvelopeStage::Attack;
    // Without phaseReset, each oscillator continues from the phase it had reached.
    for (OscillatorState& osc : voice.oscillators) {
        if (voice.phaseReset != 0) {
            osc.phase = 0;
        }
        osc.updatePitch();
    }
    for (LfoState& lfo : voice.lfos) {
        lfo.noteStart();
    }
}

// Only the gate is cleared. The envelopes react at the next voiceStep.
void voiceRelease(Voice& voice) { voice.gate = 0; }

// Runs once per block, before that block is rendered.
void voiceStep(Voice& voice) {
    voice.envelopes[0].step(voice.gate);
    voice.envelopes[1].step(voice.gate);
    voice.lfos[0].step();
    voice.lfos[1].step();
    // Glide to the envelope's level over one block of 128 samples.
    voice.amplitudeStep = (voice.envelopes[0].out * kOneOver128 - voice.amplitude) * kOneOver128;
}

void voiceRenderOscillators(Voice& voice, int32_t n, float* buf) {
    // The oscillators add into buf, so it is zeroed first.
    std::memset(buf, 0, sizeof(float) * static_cast<size_t>(n));
    for (OscillatorState& osc : voice.oscillators) {
        osc.render(buf, n);
    }
}

void voiceRenderDistortionAndAmplitude(Voice& voice, int32_t n, float* buf, float* out) {
    voice.distortion.renderMono(buf, buf, n);

    // The running amplitude is stored back so the next block continues the ramp from here.
    float amplitude = voice.amplitude;
    const float step = voice.amplitudeStep;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = buf[i] * amplitude;
        amplitude += step;
    }
    voice.amplitude = amplitude;
}

void voiceRenderMono(Voice& voice, int32_t n, float* out) {
    float* const buf = buffers.voiceBuf();
    float* const parallel = buffers.parallelBuf();
    voiceRenderOscillators(voice, n, buf);
    // Filter 2 must read the unfiltered mix before filter 1 overwrites buf in place, so it runs
    // first into its own buffer.
    if (voice.routing == kRoutingParallel) {
        voice.filters[1].render(buf, parallel, n);
    }
    voice.filters[0].render(buf, buf, n);
    if (voice.routing == kRoutingParallel) {
        const float w1 = voice.filter1Weight;
        const float w2 = voice.filter2Weight;
        for (int32_t i = 0; i < n; ++i) {
            buf[i] = MINNOW_ISA::parallelSum(buf[i], w1, parallel[i], w2);
        }
    } else if (voice.routing != kRoutingFilter1Only) {
        voice.filters[1].render(buf, buf, n);
    }
    voiceRenderDistortionAndAmplitude(voice, n, buf, out);
}

void voicePan(const Voice& voice, const float* mono, int32_t n) {
    using Four = MINNOW_ISA::Simd<4>::F;
    float* out = buffers.channelBuf;
    const float left = voice.gainLeft;
    const float right = voice.gainRight;
    // Four samples at a time, each doubled into a stereo frame: two vectors of frames.
    const Four gains = {left, right, left, right};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Four s = MINNOW_ISA::load<Four>(mono + i);
        float* const frames = out + 2 * i;
        const Four first = __builtin_shufflevector(s, s, 0, 0, 1, 1);
        const Four second = __builtin_shufflevector(s, s, 2, 2, 3, 3);
        MINNOW_ISA::store(frames, MINNOW_ISA::load<Four>(frames) + first * gains);
        MINNOW_ISA::store(frames + 4, MINNOW_ISA::load<Four>(frames + 4) + second * gains);
    }
    // This handles the remaining samples when n is not a multiple of four.
    for (; i < n; ++i) {
        const float s = mono[i];
        out[2 * i] += s * left;
        out[2 * i + 1] += s * right;
    }
}

void voiceRender(Voice& voice, int32_t n) {
    // This is the same buffer voiceRenderMono uses internally. That works because the final
    // amplitude loop reads and writes it sample by sample at the same index.
    float* const mono = buffers.voiceBuf();
    voiceRenderMono(voice, n, mono);
    voicePan(voice, mono, n);
}

} // namespace minnow

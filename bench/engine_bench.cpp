// Whole-engine speed: nanoseconds per voice-sample with full patches on every
// voice and every effect running, and the cost of blocks that only carry decaying
// tails (which must be no dearer than blocks full of notes).
#include <benchmark/benchmark.h>

#include <vector>

#include "format/patch_writer.h"
#include "synth/engine.h"
#include "synth/units/seed.h"

namespace minnow {
namespace {

// Everything on: three oscillators, two filters in series, distortion, both
// envelopes and LFOs through the matrix, and the whole channel strip.
PatchData fullPatch() {
    PatchData p;
    auto& v = p.voice;
    v[kPan] = 40;
    v[kVoiceTranspose] = 64;
    const uint8_t modes[3] = {1, 2, 5}; // TriSaw, Pulse, FmSine
    const int oscs[3] = {kOscillator1, kOscillator2, kOscillator3};
    for (int i = 0; i < 3; ++i) {
        v[oscs[i]] = modes[i];
        v[oscs[i] + 2] = 64;
        v[oscs[i] + 3] = static_cast<uint8_t>(60 + 3 * i);
        v[oscs[i] + 4] = 50;
        v[oscs[i] + 5] = 80;
    }
    v[kFilter1] = 1;
    v[kFilter1 + 1] = 80;
    v[kFilter1 + 2] = 40;
    v[kFilter2] = 2;
    v[kFilter2 + 1] = 90;
    v[kFilter2 + 2] = 20;
    v[kRouting] = 1;
    v[kBalance] = 64;
    v[kVoiceDistortion] = 1; // arctan
    v[kVoiceDistortion + 1] = 40;
    v[kVoiceDistortion + 2] = 100;
    v[kVoiceDistortion + 3] = 64;
    const uint8_t env[6] = {10, 60, 90, 64, 70, 127};
    for (int i = 0; i < 6; ++i) {
        v[kEnvelope1 + i] = env[i];
        v[kEnvelope2 + i] = env[i];
    }
    const uint8_t lfo[7] = {3, 0, 0, 60, 0, 2, 30};
    for (int i = 0; i < 7; ++i) {
        v[kLfo1 + i] = lfo[i];
        v[kLfo2 + i] = lfo[i];
    }
    auto& c = p.channel;
    c[kChannelVolume] = 100;
    c[kReverbSend] = 60;
    c[kDelaySend] = 40;
    c[kBassBoost] = 30;
    c[kChannelDistortion] = 2; // clip
    c[kChannelDistortion + 1] = 32;
    c[kChannelDistortion + 2] = 120;
    c[kChannelDistortion + 3] = 64;
    const uint8_t delay[7] = {90, 80, 20, 24, 60, 40, 32};
    for (int i = 0; i < 7; ++i) {
        c[kChannelModDelay + i] = delay[i];
    }
    const uint8_t comp[9] = {1, 0, 0, 2, 60, 64, 20, 40, 64};
    for (int i = 0; i < 9; ++i) {
        c[kChannelCompressor + i] = comp[i];
    }
    p.polyphony = 32;
    p.modulations = {{8, 90, kFilter1 + 1}, {10, 80, kFilter2 + 1}, {7, 127, 59}};
    return p;
}

std::vector<uint8_t> busyGlobals() {
    return {100, 90, 10, 100, 90, 70, 30, 31, 40, 20, 32, 0, 127, 2, 0, 0, 0, 60, 64, 30, 50, 64};
}

struct Song {
    std::vector<uint8_t> bank = WritePatchBank(std::vector<PatchData>(16, fullPatch()));
    std::vector<uint8_t> globals = busyGlobals();

    void start(int voices) {
        useFixedSeeds(1);
        engineInit(bank.data(), 44100);
        engineSetGlobals(globals.data());
        for (int i = 0; i < voices; ++i) {
            const uint8_t event[] = {static_cast<uint8_t>(0x90 + i % 16),
                                     static_cast<uint8_t>(40 + (i * 5) % 40), 100, kEndOfEvents};
            ProcessEvents(event);
        }
    }
};

// Renders `seconds` of audio unmeasured, then measures one block per iteration.
void skipThenMeasure(benchmark::State& state, int64_t seconds) {
    std::vector<float> out(2 * 128);
    const int64_t skipBlocks = seconds * 44100 / 128;
    for (int64_t i = 0; i < skipBlocks; ++i) {
        engineRender(out.data(), 128);
    }
    for (auto _ : state) {
        engineRender(out.data(), 128);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 128);
}

void BM_EngineVoices(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    Song song;
    song.start(voices);
    std::vector<float> out(2 * 128);
    for (auto _ : state) {
        engineRender(out.data(), 128);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are voice-samples; the real-time factor is 44,100 frames per second
    // over the measured frames per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 128 * voices);
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 128 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineVoices)->Arg(8)->Arg(16)->Arg(32);

// A minute of nothing but tails after every note has ended: reverb, echo, channel
// delays, filters and compressors decaying towards silence.
void BM_EngineTails(benchmark::State& state) {
    Song song;
    song.start(16);
    std::vector<float> out(2 * 128);
    for (int i = 0; i < 200; ++i) {
        engineRender(out.data(), 128);
    }
    for (int ch = 0; ch < 16; ++ch) {
        const uint8_t event[] = {static_cast<uint8_t>(0xB0 + ch), 123, 0, kEndOfEvents};
        ProcessEvents(event);
    }
    for (int i = 0; i < 16; ++i) {
        const uint8_t event[] = {static_cast<uint8_t>(0x90 + i % 16),
                                 static_cast<uint8_t>(40 + (i * 5) % 40), 0, kEndOfEvents};
        ProcessEvents(event);
    }
    // Skip ahead so that the measured stretch is deep in the tail.
    skipThenMeasure(state, state.range(0));
}
BENCHMARK(BM_EngineTails)->Arg(0)->Arg(10)->Arg(60)->Arg(240);

void BM_EnginePlayingFrames(benchmark::State& state) {
    Song song;
    song.start(16);
    skipThenMeasure(state, 0);
}
BENCHMARK(BM_EnginePlayingFrames);

// Held notes whose oscillators have fallen silent: every filter, delay line and
// compressor detector on the voices' channels decays towards zero for a minute.
// This is where subnormal numbers would appear, and it must cost no more per block
// than the music itself.
void BM_EngineSilentHeldNotes(benchmark::State& state) {
    Song song;
    song.start(16);
    std::vector<float> out(2 * 128);
    for (int i = 0; i < 200; ++i) {
        engineRender(out.data(), 128);
    }
    PatchData quiet = fullPatch();
    for (int osc : {kOscillator1, kOscillator2, kOscillator3}) {
        quiet.voice[osc + 5] = 0; // volume 0
    }
    quiet.voice[kEnvelope1 + 3] = 64; // hold
    const auto bank = WritePatchBank(std::vector<PatchData>(16, quiet));
    engine.patchBank = bank.data(); // same layout, silent oscillators
    skipThenMeasure(state, state.range(0));
}
BENCHMARK(BM_EngineSilentHeldNotes)->Arg(0)->Arg(60);

// Held notes that have died away: the amplitude envelope decays to a sustain level of
// 0 while the keys stay down, so the voices keep their slots, oscillators and filters
// running but are heard no more, and the channels' effects ring out behind them.
void BM_EngineDiedAwayHeldNotes(benchmark::State& state) {
    Song song;
    PatchData fading = fullPatch();
    fading.voice[kEnvelope1 + 1] = 40; // a quick decay
    fading.voice[kEnvelope1 + 2] = 0;  // towards silence
    fading.voice[kEnvelope1 + 3] = 64; // held there
    song.bank = WritePatchBank(std::vector<PatchData>(16, fading));
    song.start(16);
    skipThenMeasure(state, state.range(0));
}
BENCHMARK(BM_EngineDiedAwayHeldNotes)->Arg(0)->Arg(10)->Arg(60);

} // namespace
} // namespace minnow

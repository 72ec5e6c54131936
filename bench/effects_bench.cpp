// Cost of the effect units: nanoseconds per stereo frame over one 128-frame block.
#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>

namespace {

using namespace minnow;

constexpr int32_t kBlock = 128;

// A mix of two partials well inside the full scale, the same for every run.
struct Input {
    float stereo[2 * kBlock];
    float mono[kBlock];
    Input() {
        for (int32_t n = 0; n < kBlock; ++n) {
            const float x = 0.4f * std::sin(0.031f * n) + 0.2f * std::sin(0.47f * n);
            stereo[2 * n] = x;
            stereo[2 * n + 1] = -0.7f * x;
            mono[n] = x;
        }
    }
};
const Input gInput;

float gWork[2 * kBlock];
float gScratch[2 * 280];

// Engine-sized records live in static storage, as they do in the engine.
BassBoostState gBoost;
ModDelayState gDelay;
float gLineLeft[kGlobalDelayLength];
float gLineRight[kGlobalDelayLength];
CompressorState gComp;
ReverbState gReverb;

// Reports ns per frame; each iteration also copies the block in (about 1 KB), so the
// buffer never drifts.
void report(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(kBlock),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_BassBoost(benchmark::State& state) {
    std::memset(&gBoost, 0, sizeof(gBoost));
    gBoost.init();
    gBoost.set({64.0f});
    for (auto _ : state) {
        std::memcpy(gWork, gInput.stereo, sizeof(gWork));
        gBoost.render(gWork, kBlock);
        benchmark::DoNotOptimize(gWork);
    }
    report(state);
}
BENCHMARK(BM_BassBoost);

void setUpDelay(int32_t length, float depth) {
    std::memset(&gDelay, 0, sizeof(gDelay));
    gDelay.attach(gLineLeft, gLineRight, length - 1);
    gDelay.init();
    gDelay.set({96.0f, 80.0f, 40.0f, 48.0f, 70.0f, depth, 32.0f});
}

// Argument: the LFO depth parameter (0 = no sweep).
void BM_ModDelayChannel(benchmark::State& state) {
    setUpDelay(kChannelDelayLength, static_cast<float>(state.range(0)));
    for (auto _ : state) {
        std::memcpy(gWork, gInput.stereo, sizeof(gWork));
        gDelay.render(gWork, kBlock);
        benchmark::DoNotOptimize(gWork);
    }
    report(state);
}
BENCHMARK(BM_ModDelayChannel)->Arg(0)->Arg(64);

void BM_ModDelayGlobalSend(benchmark::State& state) {
    setUpDelay(kGlobalDelayLength, static_cast<float>(state.range(0)));
    for (auto _ : state) {
        std::memset(gWork, 0, sizeof(gWork));
        gDelay.renderSend(gInput.mono, gWork, kBlock);
        benchmark::DoNotOptimize(gWork);
    }
    report(state);
}
BENCHMARK(BM_ModDelayGlobalSend)->Arg(0)->Arg(64);

// Arguments: mode (1 peak, 2 RMS) and stereo (0 linked, 1 independent).
void BM_Compressor(benchmark::State& state) {
    std::memset(static_cast<void*>(&gComp), 0, sizeof(gComp));
    gComp.init();
    gComp.set({static_cast<float>(state.range(0)), static_cast<float>(state.range(1)), 0.0f, 2.0f,
               40.0f, 96.0f, 20.0f, 60.0f, 64.0f});
    for (auto _ : state) {
        std::memcpy(gWork, gInput.stereo, sizeof(gWork));
        gComp.render(gWork, kBlock, gScratch);
        benchmark::DoNotOptimize(gWork);
    }
    report(state);
}
BENCHMARK(BM_Compressor)
    ->ArgNames({"mode", "stereo"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1});

void BM_Reverb(benchmark::State& state) {
    gReverb.init();
    gReverb.set({100.0f, 100.0f, 10.0f, 64.0f});
    for (auto _ : state) {
        std::memset(gWork, 0, sizeof(gWork));
        gReverb.render(gInput.mono, gWork, kBlock);
        benchmark::DoNotOptimize(gWork);
    }
    report(state);
}
BENCHMARK(BM_Reverb);

// The end of a reverb tail at the song's settings (time 92, high cut 112, low cut 40,
// input gain 92) after a second of sound: deep in the stretch where the smallest values
// in the lines have decayed into subnormal numbers while others are still of normal
// size, so the reset must wait (from block 54,910 of the tail, when the first comb
// state turns subnormal, to block 66,433) and the network computes on subnormals.
// Arg 0 measures 8,000 blocks from 2,000 blocks after the first subnormal comb state;
// arg 1 measures 8,000 blocks of plain silence after the reset.
void BM_ReverbTailInTheSubnormalRange(benchmark::State& state) {
    gReverb.init();
    gReverb.set({92.0f, 112.0f, 40.0f, 92.0f});
    float silence[kBlock] = {};
    for (int32_t block = 0; block < 345; ++block) {
        std::memset(gWork, 0, sizeof(gWork));
        gReverb.render(gInput.mono, gWork, kBlock);
    }
    auto subnormal = [](float x) { return x != 0.0f && std::fabs(x) < 0x1p-126f; };
    auto combsSubnormal = [&] {
        for (float x : gReverb.combState) {
            if (subnormal(x)) {
                return true;
            }
        }
        return false;
    };
    int64_t blocks = 0;
    while (!combsSubnormal() && blocks < 200000) {
        std::memset(gWork, 0, sizeof(gWork));
        gReverb.render(silence, gWork, kBlock);
        ++blocks;
    }
    const int64_t skip = state.range(0) == 0 ? 2000 : 20000;
    for (int64_t i = 0; i < skip; ++i) {
        std::memset(gWork, 0, sizeof(gWork));
        gReverb.render(silence, gWork, kBlock);
    }
    for (auto _ : state) {
        std::memset(gWork, 0, sizeof(gWork));
        gReverb.render(silence, gWork, kBlock);
        benchmark::DoNotOptimize(gWork);
    }
    state.counters["first_subnormal_block"] = static_cast<double>(blocks);
    report(state);
}
BENCHMARK(BM_ReverbTailInTheSubnormalRange)->Arg(0)->Arg(1)->Iterations(8000);

} // namespace

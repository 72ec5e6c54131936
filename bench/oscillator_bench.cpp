// Oscillator render speed per sample, for each waveform, adding and ring-multiplying,
// over one 128-frame block.
#include "synth/units/oscillator.h"
#include "synth/units/seed.h"

#include <array>
#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr int kBlock = 128;
const char* const kModeNames[] = {"Off", "TriSaw", "Pulse", "Sine", "Noise", "FmSine"};

// args: mode (1..5), ring (0 or 1).
void BM_OscillatorRender(benchmark::State& state) {
    const auto mode = static_cast<float>(state.range(0));
    const auto ring = static_cast<float>(state.range(1));
    minnow::useFixedSeeds(1u);
    minnow::OscillatorState osc{};
    osc.init();
    osc.notePitch = 69.0f;
    // A4 with the corner off-centre: at about 0.005 cycles per sample most samples lie
    // within one part of the wave and a corner or wrap comes every hundred or so, as in
    // ordinary playing.
    osc.set(minnow::OscillatorParams{mode, ring, 64.0f, 70.0f, 40.0f, 100.0f});

    // The buffer is refilled every block so ring mode does not decay it into
    // denormals and adding does not drift; the copy is a small share of the time.
    std::array<float, kBlock> input{};
    for (int i = 0; i < kBlock; ++i) {
        input[static_cast<size_t>(i)] = 0.25f * static_cast<float>((i % 17) - 8) / 8.0f;
    }
    std::array<float, kBlock> buffer{};
    for (auto _ : state) {
        buffer = input;
        osc.render(buffer.data(), kBlock);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // Seconds per sample, shown next to the block time.
    state.counters["per_sample"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(kModeNames[state.range(0)]) + (state.range(1) ? " ring" : ""));
}

BENCHMARK(BM_OscillatorRender)->ArgNames({"mode", "ring"})->ArgsProduct({{1, 2, 3, 4, 5}, {0, 1}});

} // namespace

// Distortion speed per mode over one 128-frame block, in ns per sample (one float).
#include "synth/units/distortion.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstring>

#include "bench/bench_support.h"

namespace minnow {
namespace {

using bench::makeInput;
using bench::reportPerSample;

constexpr int32_t kBlock = 128;

// Settings typical of a patch: some drive, a mid amount, a little bias.
DistortionState makeDistortion(int64_t mode) {
    DistortionState s;
    std::memset(&s, 0, sizeof s);
    s.init();
    s.set({static_cast<float>(mode), 48.0f, 90.0f, 70.0f});
    return s;
}

// Argument: mode 0 Off .. 9 FilterPeak.
void BM_DistortionMono(benchmark::State& state) {
    const auto in = makeInput<kBlock>();
    std::array<float, kBlock> out{};
    DistortionState s = makeDistortion(state.range(0));
    for (auto _ : state) {
        s.renderMono(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, kBlock);
}
BENCHMARK(BM_DistortionMono)->DenseRange(0, 9)->ArgName("mode");

// Interleaved stereo, 128 frames = 256 samples per block.
void BM_DistortionStereo(benchmark::State& state) {
    const auto in = makeInput<2 * kBlock>();
    std::array<float, 2 * kBlock> out{};
    DistortionState s = makeDistortion(state.range(0));
    for (auto _ : state) {
        s.renderStereo(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, 2 * kBlock);
}
BENCHMARK(BM_DistortionStereo)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->ArgName("mode");

} // namespace
} // namespace minnow

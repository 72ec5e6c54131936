// Filter speed per mode over one 128-frame block, in ns per sample.
#include "synth/units/filter.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstring>

#include "bench/bench_support.h"

namespace minnow {
namespace {

using bench::makeInput;
using bench::reportPerSample;

constexpr int32_t kBlock = 128;

// Argument: mode 0 Bypass .. 5 Peak.
void BM_FilterMono(benchmark::State& state) {
    const auto in = makeInput<kBlock>();
    std::array<float, kBlock> out{};
    FilterState filter;
    std::memset(&filter, 0, sizeof filter);
    filter.init();
    filter.set({static_cast<float>(state.range(0)), 80.0f, 60.0f});
    for (auto _ : state) {
        filter.render(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, kBlock);
}
BENCHMARK(BM_FilterMono)->DenseRange(0, 5)->ArgName("mode");

// One side of an interleaved stereo block, as a channel strip's distortion runs it.
void BM_FilterStride2(benchmark::State& state) {
    const auto in = makeInput<2 * kBlock>();
    std::array<float, 2 * kBlock> out{};
    FilterState filter;
    std::memset(&filter, 0, sizeof filter);
    filter.init();
    filter.set({static_cast<float>(state.range(0)), 80.0f, 60.0f});
    filter.stride = 2;
    for (auto _ : state) {
        filter.render(in.data() + 1, out.data() + 1, kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, kBlock);
}
BENCHMARK(BM_FilterStride2)->Arg(1)->Arg(5)->ArgName("mode");

// The end of a decaying tail on silence: the state passes through the subnormal
// range on its way to zero, which should cost no more than music.
void BM_FilterSilentTail(benchmark::State& state) {
    constexpr float kTinyState = 1e-36f;
    std::array<float, kBlock> silence{};
    std::array<float, kBlock> out{};
    FilterState filter;
    std::memset(&filter, 0, sizeof filter);
    filter.init();
    filter.set({1.0f, 80.0f, 60.0f});
    for (auto _ : state) {
        filter.low = kTinyState;
        filter.band = kTinyState;
        filter.render(silence.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, kBlock);
}
BENCHMARK(BM_FilterSilentTail);

} // namespace
} // namespace minnow

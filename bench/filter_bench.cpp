// Filter speed per mode over one 128-frame block, in ns per sample.
#include "synth/units/filter.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>

namespace minnow {
namespace {

constexpr int32_t kBlock = 128;

// Per-sample figure: the inverted sample rate is the time per sample (shown as ns).
void reportPerSample(benchmark::State& state, int64_t samplesPerIteration) {
    state.SetItemsProcessed(state.iterations() * samplesPerIteration);
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(samplesPerIteration),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A signal with content on both sides of the cutoff, so the state never settles to
// zero and no denormals appear.
template <size_t N> std::array<float, N> makeInput() {
    std::array<float, N> in;
    for (size_t i = 0; i < N; ++i) {
        const float t = static_cast<float>(i);
        in[i] = 0.6f * std::sin(0.05f * t) + 0.3f * std::sin(1.1f * t);
    }
    return in;
}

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

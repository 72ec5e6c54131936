// Shared pieces of the unit benchmarks: a steady test signal and the per-sample
// figure.
#pragma once

#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace minnow::bench {

// Per-sample figure: the inverted sample rate is the time per sample (shown as ns).
inline void reportPerSample(benchmark::State& state, int64_t samplesPerIteration) {
    state.SetItemsProcessed(state.iterations() * samplesPerIteration);
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(samplesPerIteration),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A signal with content on both sides of any cutoff, so filter states never settle
// to zero and no subnormal numbers appear.
template <size_t N> std::array<float, N> makeInput() {
    std::array<float, N> in;
    for (size_t i = 0; i < N; ++i) {
        const float t = static_cast<float>(i);
        in[i] = 0.6f * std::sin(0.05f * t) + 0.3f * std::sin(1.1f * t);
    }
    return in;
}

} // namespace minnow::bench

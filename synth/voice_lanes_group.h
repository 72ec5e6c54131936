// The lane groups that the voice lane renders share: up to two groups of W voices,
// their fields gathered into lanes and scattered back, and a group's two filters with
// its routing. Included by the sources of the lane renders only (each compiled for
// one instruction set, naming MINNOW_ISA and MINNOW_LANE_WIDTH): everything here has
// internal linkage, so each render keeps its own copy, built with its own flags.
#pragma once

#include <cstdint>
#include <type_traits>

#include "synth/units/filter_kernel.h"
#include "synth/voice.h"
#include "synth/voice_lanes.h"
#include "synth/voice_routing.h"

#if !defined(MINNOW_LANE_WIDTH)
#error "the build names MINNOW_LANE_WIDTH (and MINNOW_ISA) for each instruction set"
#endif

namespace minnow {
namespace MINNOW_ISA {
namespace {

constexpr int W = MINNOW_LANE_WIDTH;

// Vectors of N lanes. A group of W voices keeps its samples as rows of W floats; the
// oscillators may work on a part of a row (N = W / 2 or W / 4) where only that part
// holds voices of the waveform at hand.
template <int N> struct Vec {
    typedef typename Simd<N>::F f;
    typedef typename Simd<N>::I i;
    typedef typename Simd<N>::U u;
};

typedef Vec<W>::f vf;
typedef Vec<W>::i vi;
typedef Vec<W>::u vu;

// ---- Lane state -------------------------------------------------------------------

struct Lanes {
    int count;
    Voice* voice[W]; // null in a gap between voices
    vi active;       // lanes that hold a voice
    // For an oscillator kernel called with k < 0: each lane's oscillator.
    int oscillator[W];
};

// A field of lane `lane`'s voice: the accessor takes the voice, or the voice and lane.
template <class F> inline decltype(auto) fieldOf(F field, Voice& voice, int lane) {
    if constexpr (std::is_invocable_v<F, Voice&, int>) {
        return field(voice, lane);
    } else {
        return field(voice);
    }
}

// Lanes base .. base + N - 1 of a group; gaps and lanes past the last voice read as 0.
template <typename V, typename F> inline V gather(const Lanes& g, F field, int base = 0) {
    V v = splat<V>(0);
    for (int l = 0; l < lanesOf<V>() && base + l < g.count; ++l) {
        if (g.voice[base + l] != nullptr) {
            v[l] = fieldOf(field, *g.voice[base + l], base + l);
        }
    }
    return v;
}

template <typename I, typename V, typename F>
inline void scatter(const Lanes& g, I mask, V v, F field, int base = 0) {
    for (int l = 0; l < lanesOf<V>() && base + l < g.count; ++l) {
        if (mask[l] != 0) {
            fieldOf(field, *g.voice[base + l], base + l) = v[l];
        }
    }
}

// ---- Filters ----------------------------------------------------------------------

// ---- Filters ----------------------------------------------------------------------

struct FilterLanes {
    vf f, q, low, band;
    FilterModeLanes<vf> mode;
};

FilterLanes gatherFilter(const Lanes& g, FilterState& (*unit)(Voice&)) {
    return {gather<vf>(g, [unit](Voice& v) -> float& { return unit(v).freqCoef; }),
            gather<vf>(g, [unit](Voice& v) -> float& { return unit(v).damping; }),
            gather<vf>(g, [unit](Voice& v) -> float& { return unit(v).low; }),
            gather<vf>(g, [unit](Voice& v) -> float& { return unit(v).band; }),
            FilterModeLanes<vf>(gather<vi>(g, [unit](Voice& v) { return unit(v).mode & 7; }))};
}

void scatterFilter(const Lanes& g, vi mask, const FilterLanes& s, FilterState& (*unit)(Voice&)) {
    scatter(g, mask, s.low, [unit](Voice& v) -> float& { return unit(v).low; });
    scatter(g, mask, s.band, [unit](Voice& v) -> float& { return unit(v).band; });
}

// One sample through each lane's filter; a bypassing lane passes x through (its
// running state is thrown away at the end).
MINNOW_INLINE vf filterStep(FilterLanes& s, vf x) {
    const vf high = filterTwoPasses(x, s.f, s.q, s.low, s.band);
    return s.mode.output(s.low, s.band, high, x);
}

FilterState& filter1(Voice& v) { return v.filters[0]; }
FilterState& filter2(Voice& v) { return v.filters[1]; }

// A group's two filters with its routing and weights.
struct FilterChain {
    FilterLanes f1, f2;
    vi single, parallel;
    vf w1, w2;

    explicit FilterChain(const Lanes& g) : f1(gatherFilter(g, filter1)), f2(gatherFilter(g, filter2)) {
        const vi routing = gather<vi>(g, [](Voice& v) { return v.routing; });
        single = routing == kRoutingFilter1Only;
        parallel = routing == kRoutingParallel;
        w1 = gather<vf>(g, [](Voice& v) -> float& { return v.filter1Weight; });
        w2 = gather<vf>(g, [](Voice& v) -> float& { return v.filter2Weight; });
        f2.mode.active &= ~single;
    }

    // Correct for every lane whichever filters are active: an inactive filter passes
    // its input, so serial routing ends at filter 1 and the parallel sum weighs
    // filter 1 against the unfiltered input, as the scalar voice does.
    // Without filter 2 in any lane (WithFilter2 false) only filter 1 runs.
    template <bool WithFilter2> MINNOW_INLINE vf step(vf x) {
        const vf y1 = filterStep(f1, x);
        if constexpr (!WithFilter2) {
            return sel(parallel, parallelSum(y1, w1, x, w2), y1);
        }
        const vf y2 = filterStep(f2, sel(parallel, x, y1));
        return sel(single, y1, sel(parallel, parallelSum(y1, w1, y2, w2), y2));
    }

    void store(const Lanes& g) const {
        scatterFilter(g, f1.mode.active & g.active, f1, filter1);
        scatterFilter(g, f2.mode.active & g.active, f2, filter2);
    }
};

// Two groups in one loop: each filter is one long dependency chain per sample, so
// running two groups' chains side by side keeps the processor busy while each waits.
template <bool A2, bool B2>
void runFiltersPair(FilterChain& ca, vf* bufA, FilterChain& cb, vf* bufB, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        bufA[i] = ca.step<A2>(bufA[i]);
        bufB[i] = cb.step<B2>(bufB[i]);
    }
}

// Up to two groups of W lanes; the second, when there is one, shares the filter loop
// with the first. Returns the number of groups.
int setUpGroups(Lanes* g, Voice* const* voices, int count) {
    const int groups = count > W ? 2 : 1;
    for (int k = 0; k < groups; ++k) {
        g[k].count = k == 0 ? (count < W ? count : W) : count - W;
        g[k].active = splat<vi>(0);
        for (int l = 0; l < g[k].count; ++l) {
            g[k].voice[l] = voices[k * W + l];
            g[k].active[l] = voices[k * W + l] != nullptr ? -1 : 0;
        }
    }
    return groups;
}

} // namespace
} // namespace MINNOW_ISA
} // namespace minnow

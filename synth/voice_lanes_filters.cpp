// The player's lane render: only the filters of each voice in SSE2 lanes, the
// oscillators, the distortion and the amplitude ramp voice after voice, with the same
// bits as the whole lane render. A source of its own, compiled once for SSE2 with the
// player's size flags, so that the whole lane render can be built for speed.
#include <cstdint>

#include "synth/voice_lanes_group.h"

namespace minnow {
namespace MINNOW_ISA {
namespace {

static_assert(W == 4, "the filter lanes are built for SSE2 only");

// Each loop out of line: called once each, they would be inlined, which makes the
// code a sixth larger for nothing.
template <bool WithFilter2>
[[gnu::noinline]] void runPair(FilterChain& a, vf* bufA, FilterChain& b, vf* bufB, int32_t n) {
    runFiltersPair<WithFilter2, WithFilter2>(a, bufA, b, bufB, n);
}

// Two groups' filters in one loop, always: a second group's chain runs beside the
// first's at almost no cost, and one loop for every case keeps the code small. An
// empty group filters silence and stores nothing. Where some lane has a second
// filter every lane goes through both, which is right for lanes without one (their
// second filter passes its input on).
void filterGroupsCompact(const Lanes* g, vf (*buf)[kLaneBlockCapacity], int32_t n) {
    FilterChain a(g[0]);
    FilterChain b(g[1]);
    if (anyLane((a.f2.mode.active & g[0].active) | (b.f2.mode.active & g[1].active))) {
        runPair<true>(a, buf[0], b, buf[1], n);
    } else {
        runPair<false>(a, buf[0], b, buf[1], n);
    }
    a.store(g[0]);
    b.store(g[1]);
}

} // namespace

// Only the filters in lanes: the oscillators, the distortion and the amplitude ramp of
// each voice run as the voice-after-voice code runs them. A filter is one long
// dependency chain per sample, so four voices' chains cost about what one does, and
// filtering is the largest part of rendering a voice: this is most of the lanes' gain
// for a few kilobytes of code, where the whole lane render is tens.
void renderGroupFilters(Voice* const* voices, float* const* outs, int count, int32_t n) {
    Lanes g[2];
    const int groups = setUpGroups(g, voices, count);
    if (groups == 1) {
        g[1].count = 0;
        g[1].active = splat<vi>(0);
    }
    alignas(64) vf buf[2][kLaneBlockCapacity];
    // Each voice's oscillators into its own output buffer, then into its lane; a gap's
    // lane, and the empty group's, stays silent.
    for (int k = 0; k < 2; ++k) {
        for (int l = 0; l < W; ++l) {
            Voice* const voice = l < g[k].count ? g[k].voice[l] : nullptr;
            if (voice == nullptr) {
                for (int32_t i = 0; i < n; ++i) {
                    buf[k][i][l] = 0.0f;
                }
                continue;
            }
            float* const mono = outs[k * W + l];
            voiceRenderOscillators(*voice, n, mono);
            for (int32_t i = 0; i < n; ++i) {
                buf[k][i][l] = mono[i];
            }
        }
    }
    filterGroupsCompact(g, buf, n);
    for (int k = 0; k < groups; ++k) {
        for (int l = 0; l < g[k].count; ++l) {
            Voice* const voice = g[k].voice[l];
            if (voice == nullptr) {
                continue;
            }
            float* const mono = outs[k * W + l];
            for (int32_t i = 0; i < n; ++i) {
                mono[i] = buf[k][i][l];
            }
            voiceRenderDistortionAndAmplitude(*voice, n, mono, mono);
        }
    }
}

} // namespace MINNOW_ISA
} // namespace minnow

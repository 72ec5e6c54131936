// The player's lane path: the oscillators, the distortion and the amplitude ramp of
// each voice run as the voice-after-voice code runs them, and only the filters run
// four voices side by side in SSE2 lanes (every x86-64 processor has them). A
// filter is one long dependency chain per sample, so four voices' chains cost about
// what one does; filtering is the largest part of rendering a voice. This keeps the
// lane code the player carries to the filters' few kilobytes, where the whole lane
// render would not fit the player's size. Each lane's bits are the scalar filter's
// (see voice_lanes_kernels.inc), so the output is the voice-after-voice output.
#define MINNOW_LANE_WIDTH 4
#define MINNOW_LANE_NS lanes_filters
#define MINNOW_LANE_FILTERS_ONLY
// The oscillator, distortion and amplitude kernels are compiled but never called.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "synth/voice_lanes_kernels.inc"
#pragma GCC diagnostic pop

#include "synth/voice.h"

namespace minnow {
namespace lanes_filters {

namespace {

// Two groups' filters in one loop, always: a second group's chain runs beside the
// first's at almost no cost, and one loop for every case keeps the code small. An
// empty group filters silence and stores nothing. Where some lane has a second
// filter every lane goes through both, which is right for lanes without one (their
// second filter passes its input on).
void filterGroups(const Lanes* g, vf (*buf)[kLaneBlockCapacity], int32_t n) {
    FilterChain a(g[0]);
    FilterChain b(g[1]);
    if (anyLane((a.f2.active & g[0].active) | (b.f2.active & g[1].active))) {
        runFiltersPair<true, true>(a, buf[0], b, buf[1], n);
    } else {
        runFiltersPair<false, false>(a, buf[0], b, buf[1], n);
    }
    a.store(g[0]);
    b.store(g[1]);
}

} // namespace

void renderGroup(Voice* const* voices, float* const* outs, int count, int32_t n) {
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
    filterGroups(g, buf, n);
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

} // namespace lanes_filters
} // namespace minnow

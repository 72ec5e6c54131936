// Voices side by side in SIMD lanes: each lane does exactly what voiceRender does for
// its voice, in the same order, so the output bits are those of the voice-after-voice
// code. The widest path the processor has is chosen at start-up; tests may pick any
// available path, the scalar one included.
#pragma once

#include <cstdint>

#include "synth/voice.h"

namespace minnow {

// Capacity of a voice's mono output: the engine's block capacity.
inline constexpr int32_t kLaneBlockCapacity = 280;

enum class RenderPath : int32_t {
    Scalar = 0, // voice after voice, the reference
    Sse2 = 1,   // 4 lanes: SSE2, every x86-64 processor (simd128 in WebAssembly)
    Avx2 = 2,   // 8 lanes
    Avx512 = 3, // 16 lanes
};

inline constexpr int kRenderPathCount = 4;

// Whether this processor (and this build) can run a path.
bool renderPathAvailable(RenderPath path);

// The widest available path.
RenderPath bestRenderPath();

// The path the engine uses; bestRenderPath() until renderPathSet says otherwise.
RenderPath renderPath();

// Selects a path; an unavailable one is ignored and false returned.
bool renderPathSet(RenderPath path);

// Renders `count` voices for n frames (1..kLaneBlockCapacity): outs[k] receives voice
// k's mono samples after distortion and amplitude ramp, exactly as voiceRenderMono
// writes them, and the voices' states advance as voiceRender advances them. Uses the
// current path (the scalar path runs voiceRenderMono voice after voice).
void renderVoicesInLanes(Voice* const* voices, float* const* outs, int count, int32_t n);

// The entry points of the lane render (voice_lanes_render.cpp), compiled once per
// instruction set. `count` is at most twice the path's lane width (two groups share
// the filter loop); every voice must be lane-compatible. A null voice (and output)
// is a gap: its lane computes nothing that is kept. The first lane of each group
// holds a voice. renderGroupFilters (voice_lanes_filters.cpp, SSE2 only) runs only
// the filters in lanes and each voice's other units voice after voice: the same bits
// for a fraction of the code.
namespace isa_sse2 {
void renderGroup(Voice* const* voices, float* const* outs, int count, int32_t n);
void renderGroupFilters(Voice* const* voices, float* const* outs, int count, int32_t n);
} // namespace isa_sse2
namespace isa_avx2 {
void renderGroup(Voice* const* voices, float* const* outs, int count, int32_t n);
}
namespace isa_avx512 {
void renderGroup(Voice* const* voices, float* const* outs, int count, int32_t n);
}
namespace isa_simd128 {
void renderGroupFilters(Voice* const* voices, float* const* outs, int count, int32_t n);
} // namespace isa_simd128

} // namespace minnow

// Which lane renders a program runs its voices with. The program chooses, once at
// start-up and before rendering, with laneKernelsUse: the engine reaches the
// per-instruction-set code only through the table it is given, so a program that
// names a smaller table links none of the rest (the player, judged by its size,
// names kFilterLaneKernels; the tools, tests and benchmarks kAllLaneKernels). A
// program that names none renders voice after voice, with the same bits.
#pragma once

#include <cstdint>

#include "synth/voice.h"
#include "synth/voice_lanes.h"

namespace minnow {

using LaneGroupRun = void (*)(Voice* const* voices, float* const* outs, int count, int32_t n);

struct LaneKernels {
    // Indexed by RenderPath; null where the table has no such path (the scalar path
    // never has an entry: it is voiceRenderMono).
    LaneGroupRun run[kRenderPathCount];
    // Whether the processor has the instructions of a path with an entry above.
    bool (*processorHas)(RenderPath path);
};

// Every path: SSE2, AVX2 and AVX-512, each used only where the processor has it
// (lane_kernels_all.cpp).
extern const LaneKernels kAllLaneKernels;

// SSE2 only, the filters alone in lanes (lane_kernels_filters.cpp).
extern const LaneKernels kFilterLaneKernels;

// WebAssembly's 128-bit vectors in the 4-lane path, for the browser's module built
// with simd128 (lane_kernels_wasm.cpp).
extern const LaneKernels kWasmLaneKernels;

// The table the engine uses from now on; its widest path the processor has becomes
// the current one. Not while rendering.
void laneKernelsUse(const LaneKernels& kernels);

} // namespace minnow

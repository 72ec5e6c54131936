// Which lane kernels a program carries. The engine reaches the per-instruction-set
// kernels only through this table, so a program can leave them out: the player,
// judged by its size, links a table whose SSE2 entry runs only the filters in lanes
// (the same bits, more slowly than the whole lane render); the tools, tests and
// benchmarks link all of them.
#pragma once

#include <cstdint>

#include "synth/voice.h"
#include "synth/voice_lanes.h"

namespace minnow {

using LaneGroupRun = void (*)(Voice* const* voices, float* const* outs, int count, int32_t n);

struct LaneKernels {
    // Indexed by RenderPath; null where the program does not carry the path (the
    // scalar path never has an entry: it is voiceRenderMono).
    LaneGroupRun run[kRenderPathCount];
    // Whether the processor has the instructions of a path with an entry above
    // (the processor's feature query lives with the kernels: a program without them
    // needs neither).
    bool (*processorHas)(RenderPath path);
};

// Defined by exactly one of lane_kernels_wide.cpp (all paths) and
// lane_kernels_player.cpp (the filters in SSE2 lanes, else voice after voice).
extern const LaneKernels kLaneKernels;

} // namespace minnow

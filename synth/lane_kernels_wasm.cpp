// The browser's lanes: the filters of four voices side by side in WebAssembly's 128-bit
// vectors, the rest of each voice voice after voice, in the 4-lane path. In V8 the
// whole lane render compiled for simd128 ran at about half the speed of voice after
// voice, where the filters alone in lanes run about as fast (bench/web_speed.mjs).
// Only the module built with simd128 names this table; a browser without WebAssembly
// SIMD loads the module built without, which renders voice after voice.
#include "synth/lane_kernels.h"

namespace minnow {

namespace {

// A module that runs at all runs on an engine with simd128: it would not compile
// otherwise.
bool processorHas(RenderPath path) { return path == RenderPath::Scalar || path == RenderPath::Sse2; }

} // namespace

const LaneKernels kWasmLaneKernels = {{nullptr, isa_simd128::renderGroupFilters, nullptr, nullptr}, processorHas};

} // namespace minnow

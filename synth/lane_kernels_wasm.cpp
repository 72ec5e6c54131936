// The browser's lanes: the whole lane render over WebAssembly's 128-bit vectors, in the
// 4-lane path. Only the module built with simd128 names it; a browser without
// WebAssembly SIMD loads the module built without, which renders voice after voice.
#include "synth/lane_kernels.h"

namespace minnow {

namespace {

// A module that runs at all runs on an engine with simd128: it would not compile
// otherwise.
bool processorHas(RenderPath path) { return path == RenderPath::Scalar || path == RenderPath::Sse2; }

} // namespace

const LaneKernels kWasmLaneKernels = {{nullptr, isa_simd128::renderGroup, nullptr, nullptr}, processorHas};

} // namespace minnow

// The player's lanes: the filters four voices at a time in SSE2, which every x86-64
// processor has; everything else voice after voice.
#include "synth/lane_kernels.h"

namespace minnow {

namespace {

bool processorHas(RenderPath path) { return path == RenderPath::Scalar || path == RenderPath::Sse2; }

} // namespace

const LaneKernels kLaneKernels = {{nullptr, lanes_filters::renderGroup, nullptr, nullptr}, processorHas};

} // namespace minnow

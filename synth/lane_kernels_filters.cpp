// The player's lanes: the filters four voices at a time in SSE2, which every x86-64
// processor has; everything else voice after voice. A file of its own, so that
// naming this table links no other path.
#include "synth/lane_kernels.h"

namespace minnow {

namespace {

bool processorHas(RenderPath path) { return path == RenderPath::Scalar || path == RenderPath::Sse2; }

} // namespace

const LaneKernels kFilterLaneKernels = {{nullptr, isa_sse2::renderGroupFilters, nullptr, nullptr}, processorHas};

} // namespace minnow

// No lane kernels: every voice renders on its own, the reference path.
#include "synth/lane_kernels.h"

namespace minnow {

const LaneKernels kLaneKernels = {{nullptr, nullptr, nullptr, nullptr}, nullptr};

} // namespace minnow

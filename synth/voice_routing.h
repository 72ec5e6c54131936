// How a voice's two filters are routed, at any width (see synth/units/simd.h): the
// voice-after-voice chain (voice.cpp) and the voice lanes both take the routing and
// the parallel sum from here.
#pragma once

#include <cstdint>

#include "synth/units/simd.h"

namespace minnow {

// Voice::routing: filter 1 alone, the two in parallel, anything else the two in series.
inline constexpr int32_t kRoutingFilter1Only = 0;
inline constexpr int32_t kRoutingParallel = 2;

namespace MINNOW_ISA {

// Parallel routing: each filter's output weighed by the balance (the voice's
// filter1Weight and filter2Weight), then summed.
template <class F> MINNOW_INLINE F parallelSum(F y1, F w1, F y2, F w2) { return y1 * w1 + y2 * w2; }

} // namespace MINNOW_ISA
} // namespace minnow

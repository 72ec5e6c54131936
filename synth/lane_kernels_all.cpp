// Every lane path: SSE2, AVX2 and AVX-512 (each used only where the processor has it).
#include "synth/lane_kernels.h"

namespace minnow {

namespace {

bool processorHas(RenderPath path) {
    __builtin_cpu_init();
    switch (path) {
    case RenderPath::Scalar:
    case RenderPath::Sse2:
        return true; // every x86-64 processor
    case RenderPath::Avx2:
        return __builtin_cpu_supports("avx2") != 0;
    case RenderPath::Avx512:
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
               __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }
    return false;
}

} // namespace

const LaneKernels kAllLaneKernels = {
    {nullptr, isa_sse2::renderGroup, isa_avx2::renderGroup, isa_avx512::renderGroup},
    processorHas,
};

} // namespace minnow

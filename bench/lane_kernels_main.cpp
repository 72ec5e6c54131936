// The main of every benchmark that renders through the synthesizer: like Google
// Benchmark's own, after naming every lane render the synthesizer has, as the tools
// do.
#include <benchmark/benchmark.h>

#include "synth/lane_kernels.h"

int main(int argc, char** argv) {
    minnow::laneKernelsUse(minnow::kAllLaneKernels);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

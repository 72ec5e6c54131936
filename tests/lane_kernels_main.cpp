// The main of every test program that renders through the synthesizer: like
// GoogleTest's own, after naming every lane render the synthesizer has, as the
// tools do, so that the tests see each path the processor can run.
#include <gtest/gtest.h>

#include "synth/lane_kernels.h"

int main(int argc, char** argv) {
    minnow::laneKernelsUse(minnow::kAllLaneKernels);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// minnow: plays the song it carries until Escape.
#include "app/front_end.h"
#include "synth/lane_kernels.h"

int main() {
#if defined(MINNOW_ALL_LANE_KERNELS)
    // A measuring build: every lane render the synthesizer has.
    minnow::laneKernelsUse(minnow::kAllLaneKernels);
#else
    // The player's size leaves room for the filters in lanes, where most of the
    // lanes' gain is; the rest of each voice renders voice after voice.
    minnow::laneKernelsUse(minnow::kFilterLaneKernels);
#endif
    minnow::RunPlayerProgram();
}

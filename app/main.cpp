// minnow: plays the embedded song until Escape.
#include "app/front_end.h"
#include "synth/lane_kernels.h"
#include "synth/units/seed.h"

#ifndef MINNOW_FIXED_SEED_VALUE
#define MINNOW_FIXED_SEED_VALUE 0
#endif

int main() {
#if MINNOW_FIXED_SEED_VALUE != 0
    // Reproducible build: every run renders the same samples, so a recording of it
    // can be compared with an offline render bit for bit.
    minnow::useFixedSeeds(MINNOW_FIXED_SEED_VALUE);
#else
    minnow::useVaryingSeeds(); // noise and random LFOs differ from run to run
#endif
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

// minnow: plays the embedded song until Escape.
#include "app/front_end.h"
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
    minnow::RunPlayerProgram();
}

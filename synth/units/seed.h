// The one source of initial random seeds for noise oscillators and random LFOs.
// The player draws varying seeds (the time-stamp counter), so no two runs sound
// bit-identical; tests and offline renders fix the source for reproducible output.
#pragma once

#include <cstdint>

namespace minnow {

// From now on seeds come from a fixed sequence that starts at `seed`. Calling it
// again with the same value restarts the same sequence.
void useFixedSeeds(uint32_t seed);

// From now on seeds come from the time-stamp counter (or a varying clock).
void useVaryingSeeds();

// The next initial seed. Called only while the engine initialises.
uint32_t drawSeed();

} // namespace minnow

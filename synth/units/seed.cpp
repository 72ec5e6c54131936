// Seed source: a fixed, restartable sequence or the time-stamp counter.
#include "synth/units/seed.h"

#include "synth/units/numerics.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace minnow {

namespace {
bool fixedSeeds = false;
uint32_t fixedState = 0;
} // namespace

void useFixedSeeds(uint32_t seed) {
    fixedSeeds = true;
    fixedState = seed;
}

void useVaryingSeeds() { fixedSeeds = false; }

uint32_t drawSeed() {
    if (fixedSeeds) {
        // Each draw hands out the current state and moves on, so every unit gets
        // its own value while the whole sequence stays reproducible.
        const uint32_t seed = fixedState;
        fixedState = randomStep(fixedState ^ 0x9E3779B9u);
        return seed;
    }
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<uint32_t>(__rdtsc());
#else
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

} // namespace minnow

// The lane primitives of the browser's modules against the engine's conversion rules,
// lane by lane and at width 1: nearest with ties to even, and -2^31 for NaN and
// anything outside the signed 32-bit range, where WebAssembly's own conversion would
// saturate or give 0. Built twice, with simd128 (synth/units/simd_wasm.h) and without
// (simd_portable.h); web/test/simd_wasm_check.mjs runs a build and prints what fails.
#include "synth/units/simd.h"

#include <cstdint>
#include <limits>

using namespace minnow::MINNOW_ISA;

namespace {

struct Case {
    float x;
    int32_t rounded;
};

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

const Case kCases[] = {
    {0.0f, 0}, {-0.0f, 0}, {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {-2.5f, -2},
    {0.49999997f, 0}, {1e-45f, 0}, {8388607.5f, 8388608}, {-8388609.0f, -8388609},
    {2147483520.0f, 2147483520}, {-2147483648.0f, INT32_MIN},
    {2147483648.0f, INT32_MIN}, {4294967296.0f, INT32_MIN}, {-2147483904.0f, INT32_MIN},
    {kInf, INT32_MIN}, {-kInf, INT32_MIN}, {kNan, INT32_MIN}, {-kNan, INT32_MIN},
};
constexpr int kCount = sizeof kCases / sizeof kCases[0];

int failures[kCount * 2];
int failed = 0;

void fail(int index) {
    failures[failed++] = index;
}

} // namespace

// The cases that failed, as case index (width 1) or 1000 + index (width 4).
extern "C" __attribute__((used, visibility("default"))) int* Failures() { return failures; }

extern "C" __attribute__((used, visibility("default"))) int RunChecks() {
    failed = 0;
    for (int i = 0; i < kCount; ++i) {
        if (roundToInt(kCases[i].x) != kCases[i].rounded) {
            fail(i);
        }
    }
    // Every case in every lane, beside three others.
    for (int i = 0; i < kCount; ++i) {
        for (int lane = 0; lane < 4; ++lane) {
            Simd<4>::F v = splat<Simd<4>::F>(kCases[(i + 1) % kCount].x);
            v[lane] = kCases[i].x;
            const Simd<4>::I r = roundToInt(v);
            if (r[lane] != kCases[i].rounded || r[(lane + 1) % 4] != kCases[(i + 1) % kCount].rounded) {
                fail(1000 + i);
                break;
            }
        }
    }
    // Truncation within 2^23, and the mask test.
    const Simd<4>::F t = {-2.75f, 2.75f, -8388607.0f, 0.999f};
    const Simd<4>::I truncated = truncToInt(t);
    if (truncated[0] != -2 || truncated[1] != 2 || truncated[2] != -8388607 || truncated[3] != 0 ||
        truncToInt(-2.75f) != -2) {
        fail(2000);
    }
    Simd<4>::M none = splat<Simd<4>::M>(0);
    Simd<4>::M one = none;
    one[3] = -1;
    if (anyLane(none) || !anyLane(one)) {
        fail(2001);
    }
    // Bytes as floats, exactly.
    const uint8_t bytes[4] = {0, 1, 127, 255};
    const Simd<4>::F f = floatsOfBytes(bytes);
    if (f[0] != 0.0f || f[1] != 1.0f || f[2] != 127.0f || f[3] != 255.0f) {
        fail(2002);
    }
    return failed;
}

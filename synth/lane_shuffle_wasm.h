// Moving samples between lanes (see lane_shuffle_x86.h), for WebAssembly's 128-bit
// vectors: the transpose of four rows of four lanes. Only the lane render includes
// this.
#pragma once

#include <wasm_simd128.h>

#include "synth/units/simd.h"

namespace minnow {
namespace MINNOW_ISA {

// Rows r[0..3] of 4 lanes become 4 vectors, vector l holding lane l's 4 samples:
// pairs of rows interleaved, then pairs of pairs.
inline void transposeRows(Simd<4>::F* r) {
    const v128_t v0 = (v128_t)r[0], v1 = (v128_t)r[1], v2 = (v128_t)r[2], v3 = (v128_t)r[3];
    const v128_t t0 = wasm_i32x4_shuffle(v0, v1, 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(v0, v1, 2, 6, 3, 7);
    const v128_t t2 = wasm_i32x4_shuffle(v2, v3, 0, 4, 1, 5), t3 = wasm_i32x4_shuffle(v2, v3, 2, 6, 3, 7);
    r[0] = (Simd<4>::F)wasm_i64x2_shuffle(t0, t2, 0, 2);
    r[1] = (Simd<4>::F)wasm_i64x2_shuffle(t0, t2, 1, 3);
    r[2] = (Simd<4>::F)wasm_i64x2_shuffle(t1, t3, 0, 2);
    r[3] = (Simd<4>::F)wasm_i64x2_shuffle(t1, t3, 1, 3);
}

} // namespace MINNOW_ISA
} // namespace minnow

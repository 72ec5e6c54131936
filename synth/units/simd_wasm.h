// The lane operations that need an instruction of their own, for WebAssembly with its
// 128-bit vectors (simd128): width 1 and 4. Included by simd.h only; see simd_x86.h
// for what each operation must give.
//
// WebAssembly's float-to-integer conversions saturate (out of range gives the nearest
// bound, NaN gives 0), where the units rely on -2^31 for NaN and for anything outside
// the signed 32-bit range: those lanes are replaced by -2^31 explicitly.
#pragma once

#include <wasm_simd128.h>

#include <cstdint>

namespace minnow {
namespace MINNOW_ISA {

template <class F> MINNOW_INLINE IntsLike<F> roundToInt(F x) {
    constexpr int n = lanesOf<F>();
    if constexpr (n == 1) {
        if (!(x >= -2147483648.0f && x < 2147483648.0f)) {
            return INT32_MIN;
        }
        // f32.nearest rounds ties to even, whatever the engine's mode.
        return static_cast<int32_t>(__builtin_rintf(x));
    } else if constexpr (n == 4) {
        const v128_t v = (v128_t)x;
        const v128_t inRange = wasm_v128_and(wasm_f32x4_ge(v, wasm_f32x4_splat(-2147483648.0f)),
                                             wasm_f32x4_lt(v, wasm_f32x4_splat(2147483648.0f)));
        const v128_t rounded = wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_nearest(v));
        return (IntsLike<F>)wasm_v128_bitselect(rounded, wasm_i32x4_splat(INT32_MIN), inRange);
    } else {
        static_assert(n == 1, "no conversion for this width in this instruction set");
    }
}

template <class F> MINNOW_INLINE IntsLike<F> truncToInt(F x) {
    constexpr int n = lanesOf<F>();
    if constexpr (n == 1) {
        return static_cast<int32_t>(x);
    } else if constexpr (n == 4) {
        return (IntsLike<F>)wasm_i32x4_trunc_sat_f32x4((v128_t)x);
    } else {
        static_assert(n == 1, "no conversion for this width in this instruction set");
    }
}

template <class M> MINNOW_INLINE bool anyLane(M m) {
    constexpr int n = lanesOf<M>();
    if constexpr (n == 1) {
        return m;
    } else if constexpr (n == 4) {
        return wasm_v128_any_true((v128_t)m);
    } else {
        static_assert(n == 1, "no mask test for this width in this instruction set");
    }
}

// Four bytes as four floats (exact): widened to 32 bits in the register, then
// converted.
MINNOW_INLINE Simd<4>::F floatsOfBytes(const uint8_t* p) {
    int32_t word;
    __builtin_memcpy(&word, p, sizeof word);
    const v128_t words = wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(wasm_i32x4_make(word, 0, 0, 0)));
    return (Simd<4>::F)wasm_f32x4_convert_i32x4(words);
}

// f32.sqrt is correctly rounded.
inline float squareRootOf(float x) { return __builtin_sqrtf(x); }

} // namespace MINNOW_ISA
} // namespace minnow

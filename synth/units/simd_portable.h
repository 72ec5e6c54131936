// The lane operations of simd_x86.h for a processor without a set of its own here:
// width 1 only, in plain C++, with the same results (see simd_x86.h for what each
// one must give). Included by simd.h only.
#pragma once

#include <cstdint>

namespace minnow {
namespace MINNOW_ISA {

template <class F> inline IntsLike<F> roundToInt(F x) {
    static_assert(lanesOf<F>() == 1, "no conversion for this width in this instruction set");
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) {
        return INT32_MIN;
    }
    // Below 2^23 in magnitude, adding and subtracting 2^23 (with x's sign) rounds to an
    // integer, ties to even; from 2^23 on every float is an integer already.
    const uint32_t bits = bitsOf(x);
    if ((bits & 0x7FFFFFFFu) < 0x4B000000u) {
        const float shift = floatFromBits((bits & 0x80000000u) | 0x4B000000u);
        x = (x + shift) - shift;
    }
    return static_cast<int32_t>(x);
}

template <class F> inline IntsLike<F> truncToInt(F x) {
    static_assert(lanesOf<F>() == 1, "no conversion for this width in this instruction set");
    return static_cast<int32_t>(x);
}

template <class M> inline bool anyLane(M m) {
    static_assert(lanesOf<M>() == 1, "no mask test for this width in this instruction set");
    return m;
}

inline Simd<4>::F floatsOfBytes(const uint8_t* p) {
    Simd<4>::F v;
    for (int l = 0; l < 4; ++l) {
        v[l] = p[l];
    }
    return v;
}

inline float squareRootOf(float x) { return __builtin_sqrtf(x); }

} // namespace MINNOW_ISA
} // namespace minnow

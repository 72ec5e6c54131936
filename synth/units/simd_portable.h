// The lane operations of simd_x86.h for a processor without a set of its own here
// (WebAssembly without SIMD, say): in plain C++, a vector lane by lane, with the same
// results (see simd_x86.h for what each one must give). Included by simd.h only.
#pragma once

#include <cstdint>

namespace minnow {
namespace MINNOW_ISA {

template <class F> inline IntsLike<F> roundToInt(F x) {
    if constexpr (lanesOf<F>() == 1) {
        if (!(x >= -2147483648.0f && x < 2147483648.0f)) {
            return INT32_MIN;
        }
        // Below 2^23 in magnitude, adding and subtracting 2^23 (with x's sign) rounds
        // to an integer, ties to even; from 2^23 on every float is an integer already.
        const uint32_t bits = bitsOf(x);
        if ((bits & 0x7FFFFFFFu) < 0x4B000000u) {
            const float shift = floatFromBits((bits & 0x80000000u) | 0x4B000000u);
            x = (x + shift) - shift;
        }
        return static_cast<int32_t>(x);
    } else {
        IntsLike<F> r;
        for (int l = 0; l < lanesOf<F>(); ++l) {
            r[l] = roundToInt(static_cast<float>(x[l]));
        }
        return r;
    }
}

template <class F> inline IntsLike<F> truncToInt(F x) {
    if constexpr (lanesOf<F>() == 1) {
        return static_cast<int32_t>(x);
    } else {
        IntsLike<F> r;
        for (int l = 0; l < lanesOf<F>(); ++l) {
            r[l] = static_cast<int32_t>(x[l]);
        }
        return r;
    }
}

template <class M> inline bool anyLane(M m) {
    if constexpr (lanesOf<M>() == 1) {
        return m;
    } else {
        bool any = false;
        for (int l = 0; l < lanesOf<M>(); ++l) {
            any |= m[l] != 0;
        }
        return any;
    }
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

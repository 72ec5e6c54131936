// Vectors of N lanes for the voice units: each unit's algorithm is written once
// against these types and runs at every width. Width 1 is plain scalar code (float,
// int32_t, bool masks); widths 4, 8 and 16 are the compiler's vector extensions, one
// voice per lane. Arithmetic, comparisons and bit operations are the language's own
// operators on both; what differs between the two is wrapped here (selection, mask
// negation, bit casts, conversions). The few operations that need an instruction set
// of their own live in one header per instruction set (simd_x86.h, simd_wasm.h,
// and simd_portable.h where there is none).
//
// Everything is defined inside namespace MINNOW_ISA, which a translation unit compiled
// for a wider instruction set names after it (the build passes -DMINNOW_ISA=...).
// A template instantiated there then has a name of its own, so the linker can never
// hand an AVX2 copy of a unit to code that runs on any x86-64 processor.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#ifndef MINNOW_ISA
#define MINNOW_ISA isa_base
#endif

// The per-sample functions of the units are inlined into every loop that calls
// them, whatever the optimisation level: a call per sample would pass whole vectors
// through memory, and the loop around it is where the work is.
#define MINNOW_INLINE inline __attribute__((always_inline))

namespace minnow {
namespace MINNOW_ISA {

// The types of N lanes: floats, their 32-bit patterns (signed and unsigned), lane
// masks (all bits set where true), and doubles with their masks, for the units that
// compute in double precision.
template <int N> struct Simd {
    static_assert(N == 2 || N == 4 || N == 8 || N == 16);
    typedef float F __attribute__((vector_size(4 * N)));
    typedef int32_t I __attribute__((vector_size(4 * N)));
    typedef uint32_t U __attribute__((vector_size(4 * N)));
    typedef I M;
    typedef double D __attribute__((vector_size(8 * N)));
    typedef int64_t DM __attribute__((vector_size(8 * N)));
};

template <> struct Simd<1> {
    typedef float F;
    typedef int32_t I;
    typedef uint32_t U;
    typedef bool M;
    typedef double D;
    typedef bool DM;
};

// The number of lanes of a value, and the other types of its width.
template <class V> constexpr int lanesOf() {
    if constexpr (std::is_arithmetic_v<V>) {
        return 1;
    } else {
        return static_cast<int>(sizeof(V) / sizeof(V{}[0]));
    }
}
// The size of one lane in bytes.
template <class V> constexpr int laneBytes() {
    if constexpr (std::is_arithmetic_v<V>) {
        return static_cast<int>(sizeof(V));
    } else {
        return static_cast<int>(sizeof(V{}[0]));
    }
}
template <class V> using FloatsLike = typename Simd<lanesOf<V>()>::F;
template <class V> using IntsLike = typename Simd<lanesOf<V>()>::I;
template <class V> using UintsLike = typename Simd<lanesOf<V>()>::U;
template <class V> using MaskLike = typename Simd<lanesOf<V>()>::M;
template <class V> using DoublesLike = typename Simd<lanesOf<V>()>::D;

// x in every lane.
template <class V, class S> MINNOW_INLINE V splat(S x) {
    if constexpr (lanesOf<V>() == 1) {
        return static_cast<V>(x);
    } else {
        V v;
        for (int l = 0; l < lanesOf<V>(); ++l) {
            v[l] = x;
        }
        return v;
    }
}

// a where the mask is set, else b.
template <class M, class T> MINNOW_INLINE T sel(M m, T a, T b) {
    if constexpr (std::is_same_v<M, bool> || laneBytes<T>() == 8) {
        return m ? a : b;
    } else {
        return (T)((m & (M)a) | (~m & (M)b));
    }
}

template <class M> MINNOW_INLINE M maskNot(M m) {
    if constexpr (std::is_same_v<M, bool>) {
        return !m;
    } else {
        return ~m;
    }
}

// a and not b (a may be the int that two bool masks combine into).
template <class A, class M> MINNOW_INLINE M andNot(A a, M b) { return static_cast<M>(a & maskNot(b)); }

// The bit patterns of floats, and floats from bit patterns.
template <class F> MINNOW_INLINE UintsLike<F> bitsOf(F x) {
    if constexpr (lanesOf<F>() == 1) {
        return __builtin_bit_cast(uint32_t, x);
    } else {
        return (UintsLike<F>)x;
    }
}

template <class U> MINNOW_INLINE FloatsLike<U> floatFromBits(U bits) {
    if constexpr (lanesOf<U>() == 1) {
        return __builtin_bit_cast(float, bits);
    } else {
        return (FloatsLike<U>)bits;
    }
}

// Signed integers to floats, rounded to nearest.
template <class I> MINNOW_INLINE FloatsLike<I> toFloat(I x) {
    if constexpr (lanesOf<I>() == 1) {
        return static_cast<float>(x);
    } else {
        return __builtin_convertvector(x, FloatsLike<I>);
    }
}

// Floats to doubles (exact) and back (rounded to nearest), and a float-wide mask as a
// double-wide one.
template <class F> MINNOW_INLINE DoublesLike<F> widen(F x) {
    if constexpr (lanesOf<F>() == 1) {
        return static_cast<double>(x);
    } else {
        return __builtin_convertvector(x, DoublesLike<F>);
    }
}

template <class D> MINNOW_INLINE typename Simd<lanesOf<D>()>::F narrow(D x) {
    if constexpr (lanesOf<D>() == 1) {
        return static_cast<float>(x);
    } else {
        return __builtin_convertvector(x, typename Simd<lanesOf<D>()>::F);
    }
}

template <class M> MINNOW_INLINE typename Simd<lanesOf<M>()>::DM widenMask(M m) {
    if constexpr (lanesOf<M>() == 1) {
        return m;
    } else {
        return __builtin_convertvector(m, typename Simd<lanesOf<M>()>::DM);
    }
}

// N consecutive floats (any alignment).
template <class V> MINNOW_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V> MINNOW_INLINE void store(float* p, V v) { std::memcpy(p, &v, sizeof v); }

} // namespace MINNOW_ISA
} // namespace minnow

#if defined(__x86_64__) || defined(__i386__)
#include "synth/units/simd_x86.h"
#elif defined(__wasm_simd128__)
#include "synth/units/simd_wasm.h"
#else
#include "synth/units/simd_portable.h"
#endif

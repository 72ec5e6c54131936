// The lane operations that need an instruction of their own, for x86-64: SSE2 at
// width 1 and 4 (every x86-64 processor has it), AVX at 8 and AVX-512 at 16 where
// the translation unit is compiled for them. Included by simd.h only.
//
// roundToInt: nearest, ties to even (the engine keeps that rounding mode while it
// runs); NaN and anything outside the signed 32-bit range become -2^31, which the
// units rely on (a fraction of 1.0 scaled by 2^31 becomes 0x80000000, then 0 once
// doubled). Another instruction set whose conversion saturates must give -2^31 here
// all the same.
// truncToInt: towards zero; used only where |x| < 2^23.
// anyLane: whether some lane of a mask is set.
// floatsOfBytes: four bytes as four floats.
#pragma once

#include <immintrin.h>

namespace minnow {
namespace MINNOW_ISA {

template <class F> MINNOW_INLINE IntsLike<F> roundToInt(F x) {
    constexpr int n = lanesOf<F>();
    if constexpr (n == 1) {
        return _mm_cvtss_si32(_mm_set_ss(x));
    } else if constexpr (n == 4) {
        return (IntsLike<F>)_mm_cvtps_epi32((__m128)x);
#if defined(__AVX__)
    } else if constexpr (n == 8) {
        return (IntsLike<F>)_mm256_cvtps_epi32((__m256)x);
#endif
#if defined(__AVX512F__)
    } else if constexpr (n == 16) {
        return (IntsLike<F>)_mm512_cvtps_epi32((__m512)x);
#endif
    } else {
        static_assert(n == 1, "no conversion for this width in this instruction set");
    }
}

template <class F> MINNOW_INLINE IntsLike<F> truncToInt(F x) {
    constexpr int n = lanesOf<F>();
    if constexpr (n == 1) {
        return _mm_cvttss_si32(_mm_set_ss(x));
    } else if constexpr (n == 4) {
        return (IntsLike<F>)_mm_cvttps_epi32((__m128)x);
#if defined(__AVX__)
    } else if constexpr (n == 8) {
        return (IntsLike<F>)_mm256_cvttps_epi32((__m256)x);
#endif
#if defined(__AVX512F__)
    } else if constexpr (n == 16) {
        return (IntsLike<F>)_mm512_cvttps_epi32((__m512)x);
#endif
    } else {
        static_assert(n == 1, "no conversion for this width in this instruction set");
    }
}

template <class M> MINNOW_INLINE bool anyLane(M m) {
    constexpr int n = lanesOf<M>();
    if constexpr (n == 1) {
        return m;
    } else if constexpr (n == 4) {
        return _mm_movemask_ps((__m128)m) != 0;
#if defined(__AVX__)
    } else if constexpr (n == 8) {
        return _mm256_movemask_ps((__m256)m) != 0;
#endif
#if defined(__AVX512F__)
    } else if constexpr (n == 16) {
        return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0;
#endif
    } else {
        static_assert(n == 1, "no mask test for this width in this instruction set");
    }
}

// Four bytes as four floats (exact): widened to 32 bits in the register, then
// converted, where a plain vector conversion goes through each byte on its own.
MINNOW_INLINE Simd<4>::F floatsOfBytes(const uint8_t* p) {
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return (Simd<4>::F)_mm_cvtepi32_ps(words);
}

// The correctly rounded square root of one float.
inline float squareRootOf(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

} // namespace MINNOW_ISA
} // namespace minnow

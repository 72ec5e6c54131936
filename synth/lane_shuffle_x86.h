// Moving samples between lanes, for the voice lanes' scheduling (voice_lanes_render.cpp)
// on x86-64: transposes of a block of rows (each row one sample of every lane) into
// one vector per lane, and, at 16 lanes, picking lanes from two rows into one vector
// and putting them back with a masked store. Another instruction set provides the
// same functions in a header of its own. Only the lane render includes this.
#pragma once

#include <immintrin.h>

#include "synth/units/simd.h"

namespace minnow {
namespace MINNOW_ISA {

// Rows r[0..N-1] of N lanes become N vectors, vector l holding lane l's N samples.
inline void transposeRows(Simd<4>::F* r) {
    __m128 v0 = (__m128)r[0], v1 = (__m128)r[1], v2 = (__m128)r[2], v3 = (__m128)r[3];
    _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
    r[0] = (Simd<4>::F)v0;
    r[1] = (Simd<4>::F)v1;
    r[2] = (Simd<4>::F)v2;
    r[3] = (Simd<4>::F)v3;
}

#if defined(__AVX__)
// Pairs of rows interleaved, then pairs of pairs, then the 128-bit halves exchanged.
inline void transposeRows(Simd<8>::F* rows) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) {
        r[k] = (__m256)rows[k];
    }
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    rows[0] = (Simd<8>::F)_mm256_permute2f128_ps(s0, s4, 0x20);
    rows[1] = (Simd<8>::F)_mm256_permute2f128_ps(s1, s5, 0x20);
    rows[2] = (Simd<8>::F)_mm256_permute2f128_ps(s2, s6, 0x20);
    rows[3] = (Simd<8>::F)_mm256_permute2f128_ps(s3, s7, 0x20);
    rows[4] = (Simd<8>::F)_mm256_permute2f128_ps(s0, s4, 0x31);
    rows[5] = (Simd<8>::F)_mm256_permute2f128_ps(s1, s5, 0x31);
    rows[6] = (Simd<8>::F)_mm256_permute2f128_ps(s2, s6, 0x31);
    rows[7] = (Simd<8>::F)_mm256_permute2f128_ps(s3, s7, 0x31);
}
#endif

#if defined(__AVX512F__)
// Four rounds of two-source permutations: round b swaps bit b of the row number with
// bit b of the lane number.
struct TransposeIndices {
    int32_t low[4][16], high[4][16];
};
inline constexpr TransposeIndices kTranspose16 = [] {
    TransposeIndices t{};
    for (int b = 0; b < 4; ++b) {
        const int bit = 1 << b;
        for (int e = 0; e < 16; ++e) {
            const int from = (e & bit) != 0 ? 16 : 0;
            t.low[b][e] = from + (e & ~bit);
            t.high[b][e] = from + (e | bit);
        }
    }
    return t;
}();

template <int B> inline void transposeRound(__m512* v) {
    constexpr int bit = 1 << B;
    const __m512i lowIndex = _mm512_loadu_si512(kTranspose16.low[B]);
    const __m512i highIndex = _mm512_loadu_si512(kTranspose16.high[B]);
    for (int u = 0; u < 16; ++u) {
        if ((u & bit) == 0) {
            const __m512 first = v[u], second = v[u | bit];
            v[u] = _mm512_permutex2var_ps(first, lowIndex, second);
            v[u | bit] = _mm512_permutex2var_ps(first, highIndex, second);
        }
    }
}

inline void transposeRows(Simd<16>::F* rows) {
    __m512 v[16];
    for (int k = 0; k < 16; ++k) {
        v[k] = (__m512)rows[k];
    }
    transposeRound<0>(v);
    transposeRound<1>(v);
    transposeRound<2>(v);
    transposeRound<3>(v);
    for (int k = 0; k < 16; ++k) {
        rows[k] = (Simd<16>::F)v[k];
    }
}

// Which lanes of two 16-lane rows (A, B) a packed vector of N lanes takes, and where
// each goes back: packed lane l takes lane pick[l] of (A, B), 0..31; lane j of A (B)
// takes packed lane backA[j] (backB[j]); inA and inB are the lanes of A and B the
// packed vector holds.
struct LanePick {
    __m512i pick, backA, backB;
    __mmask16 inA, inB;

    LanePick(const int32_t* pickLanes, const int32_t* backALanes, const int32_t* backBLanes, uint32_t a,
             uint32_t b)
        : pick(_mm512_loadu_si512(pickLanes)), backA(_mm512_loadu_si512(backALanes)),
          backB(_mm512_loadu_si512(backBLanes)), inA(static_cast<__mmask16>(a)), inB(static_cast<__mmask16>(b)) {}

    // The packed lanes from one row (where only it holds any), or from both.
    template <int N> typename Simd<N>::F fromOne(const float* row) const {
        return lowLanes<N>(_mm512_permutexvar_ps(pick, _mm512_loadu_ps(row)));
    }
    template <int N> typename Simd<N>::F fromTwo(const float* rowA, const float* rowB) const {
        return lowLanes<N>(_mm512_permutex2var_ps(_mm512_loadu_ps(rowA), pick, _mm512_loadu_ps(rowB)));
    }

    // The packed lanes back into their places, leaving the other lanes of the rows.
    template <int N> void put(float* rowA, float* rowB, typename Simd<N>::F v) const {
        __m512 w;
        if constexpr (N == 4) {
            w = _mm512_zextps128_ps512((__m128)v);
        } else if constexpr (N == 8) {
            w = _mm512_zextps256_ps512((__m256)v);
        } else {
            w = (__m512)v;
        }
        if (inA != 0) {
            _mm512_mask_storeu_ps(rowA, inA, _mm512_permutexvar_ps(backA, w));
        }
        if (inB != 0) {
            _mm512_mask_storeu_ps(rowB, inB, _mm512_permutexvar_ps(backB, w));
        }
    }

  private:
    template <int N> static typename Simd<N>::F lowLanes(__m512 r) {
        if constexpr (N == 4) {
            return (typename Simd<N>::F)_mm512_castps512_ps128(r);
        } else if constexpr (N == 8) {
            return (typename Simd<N>::F)_mm512_castps512_ps256(r);
        } else {
            return (typename Simd<N>::F)r;
        }
    }
};
#endif

} // namespace MINNOW_ISA
} // namespace minnow

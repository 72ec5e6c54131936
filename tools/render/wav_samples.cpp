// WAV sample conversion. The vector path clamps the scaled floats before rounding
// them, which gives FloatToPcm's integers for every input: a scaled value beyond the
// clamp rounds to the clamp or beyond it (or fails to convert), and FloatToPcm then
// clamps it anyway; NaN is zeroed first, as FloatToPcm maps it to 0.
#include "tools/render/wav_samples.h"

#include "audio/pcm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace minnow::tool {

void ConvertSamplesPlain(const float* samples, size_t count, float pcmScale, bool pcm16,
                         uint8_t* out, SampleFigures& figures) {
    float peak = figures.peak;
    uint64_t clamped = 0;
    const size_t sampleBytes = pcm16 ? 2 : 4;
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        peak = std::max(peak, std::fabs(x));
        const int16_t pcm = FloatToPcm(x, pcmScale);
        clamped += pcm == kPcmClamp || pcm == -kPcmClamp;
        // WAV samples are little-endian whatever the machine.
        const uint32_t word = pcm16 ? static_cast<uint16_t>(pcm) : std::bit_cast<uint32_t>(x);
        for (size_t b = 0; b < sampleBytes; ++b) {
            out[i * sampleBytes + b] = static_cast<uint8_t>(word >> (8 * b));
        }
    }
    figures.peak = peak;
    figures.clamped += clamped;
}

#if defined(__SSE2__)

namespace {

struct Lanes {
    __m128 peak = _mm_setzero_ps();
    __m128i clamped = _mm_setzero_si128(); // minus the count, per lane
};

// Four samples to their PCM values as 32-bit lanes, noting peak and clamp.
inline __m128i convertFour(__m128 x, __m128 scale, Lanes& lanes) {
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    // maxps yields its second operand when either is NaN: the peak so far.
    lanes.peak = _mm_max_ps(magnitude, lanes.peak);
    __m128 scaled = _mm_mul_ps(x, scale);
    scaled = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled));
    const float limit = static_cast<float>(kPcmClamp);
    scaled = _mm_min_ps(_mm_max_ps(scaled, _mm_set1_ps(-limit)), _mm_set1_ps(limit));
    const __m128i pcm = _mm_cvtps_epi32(scaled);
    const __m128i atClamp = _mm_or_si128(_mm_cmpeq_epi32(pcm, _mm_set1_epi32(kPcmClamp)),
                                         _mm_cmpeq_epi32(pcm, _mm_set1_epi32(-kPcmClamp)));
    lanes.clamped = _mm_sub_epi32(lanes.clamped, atClamp);
    return pcm;
}

template <bool kPcm16>
size_t convertVector(const float* samples, size_t count, float pcmScale, uint8_t* out,
                     SampleFigures& figures) {
    const __m128 scale = _mm_set1_ps(pcmScale);
    Lanes lanes;
    // The lane counters hold at most 2^31 - 1 each: the caller's figures take them
    // over before then.
    constexpr size_t kRun = size_t{1} << 30;
    size_t i = 0;
    while (i + 8 <= count) {
        const size_t end = i + std::min(kRun, (count - i) & ~size_t{7});
        for (; i < end; i += 8) {
            const __m128 a = _mm_loadu_ps(samples + i);
            const __m128 b = _mm_loadu_ps(samples + i + 4);
            const __m128i pcmA = convertFour(a, scale, lanes);
            const __m128i pcmB = convertFour(b, scale, lanes);
            if constexpr (kPcm16) {
                // Every value lies within +-32,600: packing saturates nothing.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                                 _mm_packs_epi32(pcmA, pcmB));
            } else {
                _mm_storeu_ps(reinterpret_cast<float*>(out + 4 * i), a);
                _mm_storeu_ps(reinterpret_cast<float*>(out + 4 * i + 16), b);
            }
        }
        alignas(16) uint32_t counts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes.clamped);
        figures.clamped += uint64_t{counts[0]} + counts[1] + counts[2] + counts[3];
        lanes.clamped = _mm_setzero_si128();
    }
    alignas(16) float peaks[4];
    _mm_store_ps(peaks, lanes.peak);
    // No lane holds NaN; the largest of them is the peak whatever the order.
    for (const float p : peaks) {
        figures.peak = std::max(figures.peak, p);
    }
    return i;
}

} // namespace

void ConvertSamples(const float* samples, size_t count, float pcmScale, bool pcm16, uint8_t* out,
                    SampleFigures& figures) {
    const size_t done = pcm16 ? convertVector<true>(samples, count, pcmScale, out, figures)
                              : convertVector<false>(samples, count, pcmScale, out, figures);
    const size_t sampleBytes = pcm16 ? 2 : 4;
    ConvertSamplesPlain(samples + done, count - done, pcmScale, pcm16, out + done * sampleBytes,
                        figures);
}

#else

void ConvertSamples(const float* samples, size_t count, float pcmScale, bool pcm16, uint8_t* out,
                    SampleFigures& figures) {
    ConvertSamplesPlain(samples, count, pcmScale, pcm16, out, figures);
}

#endif

} // namespace minnow::tool

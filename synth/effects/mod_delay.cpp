// Two interpolated taps on a pair of power-of-two lines, swept by a triangle LFO.
#include "synth/effects/mod_delay.h"

#include "synth/units/numerics.h"
#include "synth/units/reference_loops.h"

#include <cstring>

#if defined(__SSE2__) && !defined(MINNOW_COMPACT_SYNTH)
#include <emmintrin.h>
#endif

namespace minnow {

namespace {

// The LFO increment per sample at rate parameter 128 and 44,100 Hz: 20.27 Hz.
constexpr float kLfoTopStep = 1973915.5f;
// The base delays leave room for the deepest sweep (1023 samples) plus the interpolation
// neighbour: K = (length - 1 - 1023) / 128 samples per parameter step.
constexpr int32_t kSweepRoom = 1024;
constexpr float kMaxDepth = 1023.0f;
constexpr float kFractionScale = 1.0f / 8388608.0f; // 2^-23

// Rises from 0 to 2^32 - 2 over the first half cycle and falls back over the second.
inline uint32_t triangle(uint32_t p) {
    const uint32_t fold = static_cast<uint32_t>(static_cast<int32_t>(p) >> 31);
    return (p << 1) ^ fold;
}

// One frame of both taps. Reads happen before writes, so a read index equal to the write
// position yields the sample written one line length earlier. Index arithmetic is done in
// uint32_t: the mask makes the wrap exact and nothing can overflow.
struct Taps {
    float* left;
    float* right;
    uint32_t mask;
    uint32_t baseLeft;
    uint32_t baseRight;
    uint32_t offset;
    uint32_t depth;
    float feedback;

    // Returns the wet values of the frame in vl, vr and writes the line inputs.
    inline void run(uint32_t w, uint32_t phase, float inL, float inR, float& vl, float& vr) const {
        // Right tap first: delay d + f, between slots w - d - 1 (older) and w - d (newer).
        {
            const uint64_t prod = static_cast<uint64_t>(triangle(phase + offset)) * depth;
            const uint32_t d = baseRight + static_cast<uint32_t>(prod >> 32);
            const float f = static_cast<float>(static_cast<uint32_t>(prod) >> 9) * kFractionScale;
            const float older = right[(w - d - 1u) & mask];
            const float newer = right[(w - d) & mask];
            vr = older + (1.0f - f) * (newer - older);
            right[w] = inR + feedback * vr;
        }
        // Left tap: the same pair of reads one slot later, so it sits one sample earlier.
        {
            const uint64_t prod = static_cast<uint64_t>(triangle(phase)) * depth;
            const uint32_t d = baseLeft + static_cast<uint32_t>(prod >> 32);
            const float f = static_cast<float>(static_cast<uint32_t>(prod) >> 9) * kFractionScale;
            const float older = left[(w - d) & mask];
            const float newer = left[(w - d + 1u) & mask];
            vl = older + (1.0f - f) * (newer - older);
            left[w] = inL + feedback * vl;
        }
    }
};

#if defined(__SSE2__) && !defined(MINNOW_COMPACT_SYNTH)
// Four frames of both taps at once, each lane doing run's operations for its frame
// (not in the player's build, which cannot spare the code).
// Run reads a frame's taps before it writes the frame's slot; here the four frames
// read before any of them writes, which gives the same values only if no frame
// reads a slot that an earlier frame of the four writes: a delay of at least 5
// samples throughout (fourBatchesFit checks it).
struct FourFrames {
    __m128i phaseSteps; // 0, step, 2 step, 3 step

    static __m128i triangle4(__m128i p) { return _mm_xor_si128(_mm_slli_epi32(p, 1), _mm_srai_epi32(p, 31)); }

    // The high and low words of four 32-by-32-bit products.
    static void multiply(__m128i a, __m128i b, __m128i& high, __m128i& low) {
        const __m128i even = _mm_mul_epu32(a, b);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        const __m128i lowWords = _mm_set_epi32(0, -1, 0, -1);
        high = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_andnot_si128(lowWords, odd));
        low = _mm_or_si128(_mm_and_si128(even, lowWords), _mm_slli_epi64(odd, 32));
    }

    // One tap over frames w .. w + 3: the wet values, and the line's reads. `lead` is 0
    // for the right tap (slots w - d - 1 and w - d) and 1 for the left (w - d, w - d + 1).
    static __m128 tap(const float* line, uint32_t mask, uint32_t base, __m128i depth, __m128i phases,
                      uint32_t w, uint32_t lead) {
        __m128i high, low;
        multiply(triangle4(phases), depth, high, low);
        const __m128i d = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(base)), high);
        const __m128 f =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(low, 9)), _mm_set1_ps(kFractionScale));
        const __m128i frames = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(w + lead)), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i newerSlot = _mm_sub_epi32(frames, d);
        alignas(16) uint32_t newerAt[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(newerAt), newerSlot);
        float older[4], newer[4];
        for (int j = 0; j < 4; ++j) {
            older[j] = line[(newerAt[j] - 1u) & mask];
            newer[j] = line[newerAt[j] & mask];
        }
        const __m128 o = _mm_loadu_ps(older);
        const __m128 n = _mm_loadu_ps(newer);
        return _mm_add_ps(o, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), f), _mm_sub_ps(n, o)));
    }

    // The wet values of frames w .. w + 3 (no wrap of w among them) and the lines' inputs.
    void run(const Taps& t, uint32_t w, uint32_t phase, __m128 inL, __m128 inR, __m128& vl, __m128& vr) const {
        const __m128i phases = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(phase)), phaseSteps);
        const __m128i depth = _mm_set1_epi32(static_cast<int32_t>(t.depth));
        const __m128i offset = _mm_set1_epi32(static_cast<int32_t>(t.offset));
        vr = tap(t.right, t.mask, t.baseRight, depth, _mm_add_epi32(phases, offset), w, 0);
        vl = tap(t.left, t.mask, t.baseLeft, depth, phases, w, 1);
        const __m128 feedback = _mm_set1_ps(t.feedback);
        _mm_storeu_ps(t.right + w, _mm_add_ps(inR, _mm_mul_ps(feedback, vr)));
        _mm_storeu_ps(t.left + w, _mm_add_ps(inL, _mm_mul_ps(feedback, vl)));
    }
};

// Whether every delay of the block is at least 5 samples and below the line length.
bool fourBatchesFit(const ModDelayState& s) {
    const int64_t longest = static_cast<int64_t>(s.mask);
    const int64_t depth = s.depth;
    return !referenceLoops && depth >= 0 && s.delayLeftSamples >= 5 && s.delayRightSamples >= 5 &&
           s.delayLeftSamples + depth <= longest && s.delayRightSamples + depth <= longest;
}
#endif

Taps tapsOf(const ModDelayState& s) {
    return Taps{s.lineLeft,
                s.lineRight,
                static_cast<uint32_t>(s.mask),
                static_cast<uint32_t>(s.delayLeftSamples),
                static_cast<uint32_t>(s.delayRightSamples),
                s.phaseOffset,
                static_cast<uint32_t>(s.depth),
                s.feedbackGain};
}

} // namespace

void ModDelayState::attach(float* left, float* right, int32_t lengthMask) {
    lineLeft = left;
    lineRight = right;
    mask = lengthMask;
}

void ModDelayState::init() {
    const size_t bytes = (static_cast<size_t>(mask) + 1) * sizeof(float);
    if (lineLeft != nullptr) {
        std::memset(lineLeft, 0, bytes);
    }
    if (lineRight != nullptr) {
        std::memset(lineRight, 0, bytes);
    }
    writePos = 0;
    phase = 0;
}

void ModDelayState::set(const ModDelayParams& p) {
    wetGain = (p.amount - 64.0f) / 64.0f;
    dryGain = 1.0f - magnitude(wetGain);
    feedbackGain = (p.feedback - 64.0f) / 64.0f;
    const float k = static_cast<float>(mask + 1 - kSweepRoom) / 128.0f;
    delayLeftSamples = toInt(p.delayLeft * k);
    delayRightSamples = toInt(p.delayRight * k);
    phaseStep = toUint(expCurve10(p.lfoRate / 128.0f) * kLfoTopStep * rates.rateScale);
    depth = toInt(p.lfoDepth / 128.0f * kMaxDepth);
    // A signed fraction of a cycle in [-1/2, 1/2], doubled into the 32-bit phase range.
    phaseOffset = toUint((p.lfoPhase - 64.0f) / 128.0f * 2147483648.0f) << 1;
}

void ModDelayState::render(float* stereo, int32_t frames) {
    if (wetGain == 0.0f) {
        return;
    }
    const Taps taps = tapsOf(*this);
    const float dry = dryGain, wet = wetGain;
    const uint32_t step = phaseStep;
    uint32_t w = static_cast<uint32_t>(writePos);
    uint32_t ph = phase;
    int32_t i = 0;
#if defined(__SSE2__) && !defined(MINNOW_COMPACT_SYNTH)
    if (fourBatchesFit(*this)) {
        const FourFrames four{_mm_setr_epi32(0, static_cast<int32_t>(step), static_cast<int32_t>(2u * step),
                                             static_cast<int32_t>(3u * step))};
        const __m128 dryV = _mm_set1_ps(dry), wetV = _mm_set1_ps(wet);
        while (i + 4 <= frames) {
            if (w + 3u > taps.mask) {
                break; // the frames at the end of the line go one by one
            }
            const __m128 a = _mm_loadu_ps(stereo + 2 * i), b = _mm_loadu_ps(stereo + 2 * i + 4);
            const __m128 inL = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 inR = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            __m128 vl, vr;
            four.run(taps, w, ph, inL, inR, vl, vr);
            const __m128 outL = _mm_add_ps(_mm_mul_ps(dryV, inL), _mm_mul_ps(wetV, vl));
            const __m128 outR = _mm_add_ps(_mm_mul_ps(dryV, inR), _mm_mul_ps(wetV, vr));
            _mm_storeu_ps(stereo + 2 * i, _mm_unpacklo_ps(outL, outR));
            _mm_storeu_ps(stereo + 2 * i + 4, _mm_unpackhi_ps(outL, outR));
            ph += 4u * step;
            w = (w + 4u) & taps.mask;
            i += 4;
        }
    }
#endif
    for (; i < frames; ++i) {
        const float inL = stereo[2 * i];
        const float inR = stereo[2 * i + 1];
        float vl, vr;
        taps.run(w, ph, inL, inR, vl, vr);
        stereo[2 * i] = dry * inL + wet * vl;
        stereo[2 * i + 1] = dry * inR + wet * vr;
        ph += step;
        w = (w + 1u) & taps.mask;
    }
    writePos = static_cast<int32_t>(w);
    phase = ph;
}

void ModDelayState::renderSend(const float* bus, float* stereoOut, int32_t frames) {
    if (wetGain == 0.0f) {
        return;
    }
    const Taps taps = tapsOf(*this);
    const float wet = wetGain;
    const uint32_t step = phaseStep;
    uint32_t w = static_cast<uint32_t>(writePos);
    uint32_t ph = phase;
    int32_t i = 0;
#if defined(__SSE2__) && !defined(MINNOW_COMPACT_SYNTH)
    if (fourBatchesFit(*this)) {
        const FourFrames four{_mm_setr_epi32(0, static_cast<int32_t>(step), static_cast<int32_t>(2u * step),
                                             static_cast<int32_t>(3u * step))};
        const __m128 wetV = _mm_set1_ps(wet);
        while (i + 4 <= frames) {
            if (w + 3u > taps.mask) {
                break; // the frames at the end of the line go one by one
            }
            const __m128 in = _mm_loadu_ps(bus + i);
            __m128 vl, vr;
            four.run(taps, w, ph, in, in, vl, vr);
            const __m128 addL = _mm_mul_ps(wetV, vl), addR = _mm_mul_ps(wetV, vr);
            float* out = stereoOut + 2 * i;
            _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_unpacklo_ps(addL, addR)));
            _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_unpackhi_ps(addL, addR)));
            ph += 4u * step;
            w = (w + 4u) & taps.mask;
            i += 4;
        }
    }
#endif
    for (; i < frames; ++i) {
        const float in = bus[i];
        float vl, vr;
        taps.run(w, ph, in, in, vl, vr);
        stereoOut[2 * i] += wet * vl;
        stereoOut[2 * i + 1] += wet * vr;
        ph += step;
        w = (w + 1u) & taps.mask;
    }
    writePos = static_cast<int32_t>(w);
    phase = ph;
}

} // namespace minnow

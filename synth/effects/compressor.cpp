// Compressor: a detector pass per block into the scratch levels, then a gain pass per side
// through the lookahead ring.
#include "synth/effects/compressor.h"

#include "synth/units/numerics.h"
#include "synth/units/reference_loops.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace minnow {

namespace {

constexpr int32_t kOffBit = 4;
constexpr uint32_t kRmsMask = kRmsWindow - 1;
// Peak hold decay per sample: half-life of about 3,465 samples.
constexpr float kPeakDecay = 0.9998f;
// 2^-6.5 = 1 / sqrt(kRmsWindow): turns the root of the running sum into the window's RMS.
constexpr float kRmsNorm = 0.01104854327f;
// Lookahead milliseconds to samples; fixed, independent of the output rate.
constexpr float kSamplesPerMs = 44.1f;
#if defined(MINNOW_HAVE_SSE)
// The longest block: the scratch area holds two levels per frame for 280 frames.
constexpr int32_t kMaxBlockFrames = 280;
#endif

// The decayed value wins whenever the new one does not compare greater, so a NaN input
// sample leaves the held peak finite.
inline float holdPeak(float held, float x) {
    const float a = magnitude(x);
    const float decayed = held * kPeakDecay;
    return a > decayed ? a : decayed;
}

// A held peak below the normal range (2^-126) is read as 0 at the start of a block.
// It cannot change a single output bit: the gain pass reads a level only through
// `level < 1`, and a level is the peak times 1 / threshold, at most 128 (threshold
// 8 * 2^-10 and up), so any peak below 2^-126 gives a level below 2^-119 and the
// target 1 exactly. From then on each held peak is either the same fresh input in both
// cases or, in both, a decayed value below 2^-126 again. What it saves is the decay
// of a subnormal peak, which never reaches 0 (k * 0.9998 rounds back to k for small
// k) and costs a slow subnormal multiply on every sample of every silent block. The
// reference loops keep the peak as it is; tests compare the outputs.
inline float forgetSubnormalPeak(float peak) {
    if (referenceLoops) {
        return peak;
    }
    return (std::bit_cast<uint32_t>(peak) & 0x7F800000u) == 0 ? 0.0f : peak;
}

using Detector = void (*)(CompressorState& s, const float* in, int32_t frames, float* levelL,
                          float* levelR);

void detectPeakLinked(CompressorState& s, const float* in, int32_t frames, float* levelL,
                      float* levelR) {
    const float invT = s.invThreshold;
    float pk = forgetSubnormalPeak(s.peak[0]);
    for (int32_t i = 0; i < frames; ++i) {
        pk = holdPeak(pk, (in[2 * i] + in[2 * i + 1]) * 0.5f);
        const float level = pk * invT;
        levelL[i] = level;
        levelR[i] = level;
    }
    s.peak[0] = pk;
}

void detectRmsLinked(CompressorState& s, const float* in, int32_t frames, float* levelL,
                     float* levelR) {
    const float invT = s.invThreshold;
    float* window = s.rmsWindow;
    float sum = s.sumSquares[0];
    uint32_t pos = static_cast<uint32_t>(s.rmsPos);
    for (int32_t i = 0; i < frames; ++i) {
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        const float sq = m * m;
        sum = sum - window[pos] + sq;
        window[pos] = sq;
        const float level = squareRoot(sum) * kRmsNorm * invT;
        levelL[i] = level;
        levelR[i] = level;
        pos = (pos + 1u) & kRmsMask;
    }
    s.sumSquares[0] = sum;
    s.rmsPos = static_cast<int32_t>(pos);
}

void detectPeakIndependent(CompressorState& s, const float* in, int32_t frames, float* levelL,
                           float* levelR) {
    const float invT = s.invThreshold;
    float pkL = forgetSubnormalPeak(s.peak[0]), pkR = forgetSubnormalPeak(s.peak[1]);
    for (int32_t i = 0; i < frames; ++i) {
        pkL = holdPeak(pkL, in[2 * i]);
        pkR = holdPeak(pkR, in[2 * i + 1]);
        levelL[i] = pkL * invT;
        levelR[i] = pkR * invT;
    }
    s.peak[0] = pkL;
    s.peak[1] = pkR;
}

void detectRmsIndependent(CompressorState& s, const float* in, int32_t frames, float* levelL,
                          float* levelR) {
    const float invT = s.invThreshold;
    float* window = s.rmsWindow;
    float sumL = s.sumSquares[0], sumR = s.sumSquares[1];
    uint32_t pos = static_cast<uint32_t>(s.rmsPos);
    for (int32_t i = 0; i < frames; ++i) {
        const float sqL = in[2 * i] * in[2 * i];
        const float sqR = in[2 * i + 1] * in[2 * i + 1];
        sumL = sumL - window[2 * pos] + sqL;
        sumR = sumR - window[2 * pos + 1] + sqR;
        window[2 * pos] = sqL;
        window[2 * pos + 1] = sqR;
        levelL[i] = squareRoot(sumL) * kRmsNorm * invT;
        levelR[i] = squareRoot(sumR) * kRmsNorm * invT;
        pos = (pos + 1u) & kRmsMask;
    }
    s.sumSquares[0] = sumL;
    s.sumSquares[1] = sumR;
    s.rmsPos = static_cast<int32_t>(pos);
}

// Indexed by the low two bits of the mode word.
constexpr Detector kDetectors[4] = {detectPeakLinked, detectRmsLinked, detectPeakIndependent,
                                    detectRmsIndependent};

struct GainPass {
    int32_t len;
    float invThreshold;
    float ratioFactor;
    float outputScale;
    float attackCoef;
    float releaseCoef;

    // One side: `x` and `ring` are that side's first sample, both at a stride of two.
    // Returns the ring position after the last frame.
    int32_t run(float* x, float* ring, const float* level, int32_t frames, int32_t pos,
                float& gain) const {
        float g = gain;
        for (int32_t i = 0; i < frames; ++i) {
            const float delayed = ring[2 * pos];
            ring[2 * pos] = x[2 * i] * invThreshold;
            if (++pos > len) {
                pos = 0;
            }
            const float lv = level[i];
            const float target = lv < 1.0f ? 1.0f : 1.0f / ((lv - 1.0f) * ratioFactor + 1.0f);
            const float coef = target < g ? attackCoef : releaseCoef;
            g = g + coef * (target - g);
            x[2 * i] = delayed * outputScale * g;
        }
        gain = g;
        return pos;
    }

    // A block whose every level is below 1 with a gain that a target of 1 leaves where it
    // is: the gain stays, and each output is the delayed sample times the output scale
    // times that gain, the same products as run's. Returns the ring position after
    // the last frame.
    int32_t runSettled(float* x, float* ring, int32_t frames, int32_t pos, const float* gains) const {
        const float gL = gains[0], gR = gains[1];
        for (int32_t i = 0; i < frames; ++i) {
            float* slot = ring + 2 * pos;
            const float delayedL = slot[0], delayedR = slot[1];
            slot[0] = x[2 * i] * invThreshold;
            slot[1] = x[2 * i + 1] * invThreshold;
            if (++pos > len) {
                pos = 0;
            }
            x[2 * i] = delayedL * outputScale * gL;
            x[2 * i + 1] = delayedR * outputScale * gR;
        }
        return pos;
    }

    // Whether a target of 1 leaves the gain bit for bit where it is.
    bool settled(float gain) const {
        const float coef = 1.0f < gain ? attackCoef : releaseCoef;
        const float next = gain + coef * (1.0f - gain);
        return std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(gain);
    }

#if defined(MINNOW_HAVE_SSE)
    // Each level turned into its target gain, four at a time: run's operations on each
    // value, done ahead of the smoothing recursion, which needs the targets but not
    // the other way round. (The levels stay in the scratch area, where they are the
    // block's detector readings.)
    void levelsToTargets(const float* levels, float* targets, int32_t count) const {
        const __m128 one = _mm_set1_ps(1.0f), ratio = _mm_set1_ps(ratioFactor);
        int32_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const __m128 lv = _mm_loadu_ps(levels + i);
            const __m128 below = _mm_cmplt_ps(lv, one);
            const __m128 reduced =
                _mm_div_ps(one, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(lv, one), ratio), one));
            _mm_storeu_ps(targets + i, _mm_or_ps(_mm_and_ps(below, one), _mm_andnot_ps(below, reduced)));
        }
        for (; i < count; ++i) {
            const float lv = levels[i];
            targets[i] = lv < 1.0f ? 1.0f : 1.0f / ((lv - 1.0f) * ratioFactor + 1.0f);
        }
    }

    // Both sides at once (lanes 0 and 1), each lane doing run's operations in run's
    // order: the two smoothing recursions overlap instead of running one after the
    // other. The sides share the ring position. Takes the targets that
    // levelsToTargets made of the levels.
    int32_t runPaired(float* x, float* ring, const float* targetL, const float* targetR,
                      int32_t frames, int32_t pos, float* gains) const {
        const __m128 invT = _mm_set1_ps(invThreshold);
        const __m128 out = _mm_set1_ps(outputScale);
        const __m128 attack = _mm_set1_ps(attackCoef), release = _mm_set1_ps(releaseCoef);
        __m128 g = _mm_setr_ps(gains[0], gains[1], 1.0f, 1.0f);
        for (int32_t i = 0; i < frames; ++i) {
            float* slot = ring + 2 * pos;
            const __m128 delayed = loadStereoFrame(slot);
            const __m128 in = loadStereoFrame(x + 2 * i);
            storeStereoFrame(slot, _mm_mul_ps(in, invT));
            if (++pos > len) {
                pos = 0;
            }
            const __m128 target = _mm_setr_ps(targetL[i], targetR[i], 1.0f, 1.0f);
            const __m128 falling = _mm_cmplt_ps(target, g);
            const __m128 coef = _mm_or_ps(_mm_and_ps(falling, attack), _mm_andnot_ps(falling, release));
            g = _mm_add_ps(g, _mm_mul_ps(coef, _mm_sub_ps(target, g)));
            storeStereoFrame(x + 2 * i, _mm_mul_ps(_mm_mul_ps(delayed, out), g));
        }
        float lanes[4];
        _mm_storeu_ps(lanes, g);
        gains[0] = lanes[0];
        gains[1] = lanes[1];
        return pos;
    }
#endif
};

// Whether any of the values is a NaN, four at a time where SSE is at hand.
bool anyNan(const float* x, int32_t count) {
    int32_t i = 0;
    bool nan = false;
#if defined(MINNOW_HAVE_SSE)
    __m128 found = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        found = _mm_or_ps(found, _mm_cmpunord_ps(v, v));
    }
    nan = _mm_movemask_ps(found) != 0;
#endif
    for (; i < count; ++i) {
        nan |= x[i] != x[i];
    }
    return nan;
}

// Near silence: every input below 2^-127 and no held peak (a peak detector whose
// held level reads as 0). Each peak the block holds is then below 2^-126 (a linked
// pair's mean of two such samples included), so every level, at most 128 times a peak,
// is below 1 and every target exactly 1, and the held peak at the end is one that
// the next block reads as 0 anyway (see forgetSubnormalPeak). Such blocks are what
// held notes that have died away, and the tails of silence, feed a channel's
// compressor; the RMS detectors keep a window and are left to the full passes.
bool quietBlock(const CompressorState& s, const float* stereo, int32_t frames) {
    if (referenceLoops || (s.modeWord & 1) != 0 || forgetSubnormalPeak(s.peak[0]) != 0.0f ||
        ((s.modeWord & 2) != 0 && forgetSubnormalPeak(s.peak[1]) != 0.0f)) {
        return false;
    }
    uint32_t loud = 0;
    for (int32_t i = 0; i < 2 * frames; ++i) {
        loud |= (std::bit_cast<uint32_t>(stereo[i]) & 0x7FFFFFFFu) >= 0x00400000u;
    }
    return loud == 0;
}

} // namespace

void CompressorState::init() {
    modeWord = 2;
}

void CompressorState::set(const CompressorParams& p) {
    // Unsigned arithmetic: the word is defined for any rounded value, NaN included.
    const uint32_t word = ((toUint(p.mode) - 1u) & 5u) + 2u * toUint(p.stereo);
    modeWord = static_cast<int32_t>(word);
    if (modeWord != lastMode) {
        lastMode = modeWord;
        peak[0] = peak[1] = 0.0f;
        sumSquares[0] = sumSquares[1] = 0.0f;
        std::memset(rmsWindow, 0, sizeof(rmsWindow));
        smoothGain[0] = smoothGain[1] = 1.0f;
    }
    // Clamped to the ring: a lookahead above 129 ms would need more than kLookaheadFrames.
    lookaheadLen = std::clamp(toInt(p.lookahead * kSamplesPerMs), 0, kLookaheadFrames - 1);
    const float threshold = 8.0f * expCurve10(p.threshold / 128.0f);
    invThreshold = 1.0f / threshold;
    outputScale =
        pow2((p.outputGain - 64.0f) / 16.0f) * (toInt(p.autoGain) == 0 ? threshold : 1.0f);
    ratioFactor = p.ratio / 128.0f;
    attackCoef = pow2(-12.0f * p.attack / 128.0f);
    releaseCoef = pow2(-16.0f * p.release / 128.0f);
}

void CompressorState::render(float* stereo, int32_t frames, float* scratch) {
    if ((modeWord & kOffBit) != 0) {
        return;
    }
    const GainPass pass{lookaheadLen, invThreshold, ratioFactor,
                        outputScale,  attackCoef,   releaseCoef};
    if (quietBlock(*this, stereo, frames) && pass.settled(smoothGain[0]) && pass.settled(smoothGain[1])) {
        peak[0] = peak[1] = 0.0f;
        lookaheadPos = pass.runSettled(stereo, lookaheadBuf, frames, lookaheadPos, smoothGain);
        return;
    }
    float* levelL = scratch;
    float* levelR = scratch + frames;
    kDetectors[modeWord & 3](*this, stereo, frames, levelL, levelR);

    // A running RMS sum pushed below zero by rounding makes its root NaN: drop the whole
    // block's levels so the gains head for 1 and stay finite.
    if (anyNan(scratch, 2 * frames)) {
        std::fill(scratch, scratch + 2 * frames, 0.0f);
    }

    const int32_t start = lookaheadPos;
#if defined(MINNOW_HAVE_SSE)
    // A block is at most the scratch area's 280 frames; anything longer takes the
    // side loops, which give the same bits.
    if (!referenceLoops && frames <= kMaxBlockFrames) {
        float targets[2 * kMaxBlockFrames];
        pass.levelsToTargets(scratch, targets, 2 * frames);
        lookaheadPos =
            pass.runPaired(stereo, lookaheadBuf, targets, targets + frames, frames, start, smoothGain);
        return;
    }
#endif
    pass.run(stereo, lookaheadBuf, levelL, frames, start, smoothGain[0]);
    lookaheadPos = pass.run(stereo + 1, lookaheadBuf + 1, levelR, frames, start, smoothGain[1]);
}

} // namespace minnow

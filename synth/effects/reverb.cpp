// Reverb: each side runs its own comb/all-pass network over the block; a watch on the
// stored values clears the state once nothing of normal size is left in it.
#include "synth/effects/reverb.h"

#include "synth/units/numerics.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace minnow {

namespace {

// Frames per pass: one engine block (a longer run is taken in several passes).
constexpr int32_t kChunk = 128;

// Loop gains at time 63, in the order of ReverbState::loopGain.
constexpr float kBaseGains[6] = {0.96638459f,  0.958186388f, 0.953783929f,
                                 0.950933158f, 0.994260073f, 0.998044729f};

// The network's stored values (line entries, comb and low-cut states) are watched by
// their bit patterns, ORed together over a block: any exponent bit set means a value
// of normal size (2^-126 or more) was stored; any magnitude bit at all, a nonzero one.
constexpr uint32_t kExponentBits = 0x7F800000u;
constexpr uint32_t kMagnitudeBits = 0x7FFFFFFFu;

inline uint32_t bitsOf(float x) {
    return std::bit_cast<uint32_t>(x);
}

// Every line entry is rewritten within its loop length, so once this many frames have
// passed without a value of normal size being stored, nothing of normal size is left
// anywhere in the network: whatever remains is at most subnormal.
constexpr int32_t kLongestLine = *std::max_element(kReverbLengths, kReverbLengths + kReverbLineCount);

// One side's view of the record: its six lines and lengths, positions and states.
struct Side {
    float* line[6];
    const int32_t* length;
    int32_t* pos;
    float* comb;
    float* outCut;
};

// Runs one side over `frames` scaled input samples and adds it to every second float of
// `out`. Returns the OR of the bit patterns of every value it stored.
uint32_t renderSide(const ReverbState& r, const Side& side, const float* input, float* out,
                int32_t frames) {
    const float g1 = r.loopGain[0], g2 = r.loopGain[1], g3 = r.loopGain[2];
    const float g4 = r.loopGain[3], g5 = r.loopGain[4], g6 = r.loopGain[5];
    const float damp = r.damp, cut = r.outCutCoef;
    float* const c1 = side.line[0];
    float* const c2 = side.line[1];
    float* const c3 = side.line[2];
    float* const c4 = side.line[3];
    float* const a1 = side.line[4];
    float* const a2 = side.line[5];
    const int32_t n1 = side.length[0], n2 = side.length[1], n3 = side.length[2];
    const int32_t n4 = side.length[3], n5 = side.length[4], n6 = side.length[5];
    int32_t p1 = side.pos[0], p2 = side.pos[1], p3 = side.pos[2];
    int32_t p4 = side.pos[3], p5 = side.pos[4], p6 = side.pos[5];
    float s1 = side.comb[0], s2 = side.comb[1], s3 = side.comb[2], s4 = side.comb[3];
    float oc = *side.outCut;
    uint32_t stored = 0;

    for (int32_t i = 0; i < frames; ++i) {
        const float u = input[i];
        // Alternating input signs: the four comb responses cancel until the first one
        // recirculates, which keeps the onset clean.
        float v = c1[p1];
        s1 = s1 + damp * ((g1 * v + u) - s1);
        c1[p1] = s1;
        p1 = p1 + 1 == n1 ? 0 : p1 + 1;
        v = c2[p2];
        s2 = s2 + damp * ((g2 * v - u) - s2);
        c2[p2] = s2;
        p2 = p2 + 1 == n2 ? 0 : p2 + 1;
        v = c3[p3];
        s3 = s3 + damp * ((g3 * v + u) - s3);
        c3[p3] = s3;
        p3 = p3 + 1 == n3 ? 0 : p3 + 1;
        v = c4[p4];
        s4 = s4 + damp * ((g4 * v - u) - s4);
        c4[p4] = s4;
        p4 = p4 + 1 == n4 ? 0 : p4 + 1;
        const float sum = ((s1 + s2) + s3) + s4;

        v = a1[p5];
        float w1 = sum + g5 * v;
        a1[p5] = w1;
        const float y1 = v - g5 * w1;
        p5 = p5 + 1 == n5 ? 0 : p5 + 1;
        v = a2[p6];
        const float w2 = y1 + g6 * v;
        a2[p6] = w2;
        const float y2 = v - g6 * w2;
        p6 = p6 + 1 == n6 ? 0 : p6 + 1;

        oc = oc + cut * (y2 - oc);
        const float o = out[2 * i] + (y2 - oc);
        out[2 * i] = o;
        stored |= bitsOf(s1) | bitsOf(s2) | bitsOf(s3) | bitsOf(s4) | bitsOf(w1) | bitsOf(w2) |
                  bitsOf(oc);
    }

    side.pos[0] = p1;
    side.pos[1] = p2;
    side.pos[2] = p3;
    side.pos[3] = p4;
    side.pos[4] = p5;
    side.pos[5] = p6;
    side.comb[0] = s1;
    side.comb[1] = s2;
    side.comb[2] = s3;
    side.comb[3] = s4;
    *side.outCut = oc;
    return stored;
}

} // namespace

void ReverbState::init() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    quietFrames = kLongestLine;
}

void ReverbState::set(const ReverbParams& p) {
    const float r = 64.0f / (p.time + 1.0f);
    const float e = r * r * rates.rateScale;
    for (int k = 0; k < 6; ++k) {
        loopGain[k] = powXY(kBaseGains[k], e);
    }
    inputScale = p.inputGain / 128.0f;
    damp = p.highCut / 128.0f * rates.rateScale;
    const float c = p.lowCut / 128.0f;
    outCutCoef = c * c * c * c * rates.rateScale;
}

void ReverbState::clear() {
    static_assert(offsetof(ReverbState, positions) == 9 * sizeof(float));
    constexpr size_t start = offsetof(ReverbState, positions);
    std::memset(reinterpret_cast<unsigned char*>(this) + start, 0, sizeof(*this) - start);
    quietFrames = kLongestLine;
}

void ReverbState::render(const float* bus, float* stereoOut, int32_t frames) {
    const Side left{{combLeft1, combLeft2, combLeft3, combLeft4, allPassLeft1, allPassLeft2},
                    kReverbLengths,
                    positions,
                    combState,
                    &outCutState[0]};
    const Side right{{combRight1, combRight2, combRight3, combRight4, allPassRight1, allPassRight2},
                     kReverbLengths + 6,
                     positions + 6,
                     combState + 4,
                     &outCutState[1]};

    uint32_t stored = 0;
    for (int32_t start = 0; start < frames; start += kChunk) {
        const int32_t n = std::min(kChunk, frames - start);
        float input[kChunk];
        // Four at a time: the compiler's -O2 leaves such a loop scalar.
        using Four = MINNOW_ISA::Simd<4>::F;
        const Four scale = MINNOW_ISA::splat<Four>(inputScale);
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            MINNOW_ISA::store(input + i, MINNOW_ISA::load<Four>(bus + start + i) * scale);
        }
        for (; i < n; ++i) {
            input[i] = bus[start + i] * inputScale;
        }
        float* out = stereoOut + 2 * start;
        // The sides share only the input, so each runs over the whole chunk in turn.
        stored |= renderSide(*this, left, input, out, n);
        stored |= renderSide(*this, right, input, out + 1, n);
    }

    // The reset: once the tail has decayed below the normal range everywhere, the
    // state is cleared so that silence is not computed on subnormal numbers. It waits
    // until no value of normal size is left anywhere: energy still travelling in a
    // line (a short sound whose comb states decayed before its first echo came round,
    // or the louder parts of a tail) is never thrown away.
    if ((stored & kExponentBits) != 0) {
        quietFrames = 0;
    } else if (quietFrames < kLongestLine) {
        quietFrames += frames;
    }
    if ((stored & kMagnitudeBits) != 0) {
        holdsValues = 1;
    }
    if (holdsValues != 0 && quietFrames >= kLongestLine) {
        clear();
    }
}

} // namespace minnow

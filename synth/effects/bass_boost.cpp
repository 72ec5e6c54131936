// Low shelf at 150 Hz, direct form I, one pass per side.
#include "synth/effects/bass_boost.h"

#include "synth/units/numerics.h"
#include "synth/units/reference_loops.h"

#include <cstring>


namespace minnow {

void BassBoostState::init() {}

void BassBoostState::set(const BassBoostParams& p) {
    enabled = toInt(p.boost);
    if (enabled == 0) {
        return;
    }
    // Second-order low shelf with slope 1: DC gain A^2, unity at fs/2, and A (half the
    // shelf in dB) at the 150 Hz corner, whose sine and cosine come from the rate constants.
    const float a = pow2(p.boost / 128.0f);
    const float ap1 = a + 1.0f;
    const float am1 = a - 1.0f;
    // sqrt((A^2 + 1) - (A - 1)^2) = sqrt(2A), formed this way to match the shelf-slope form.
    const float q = squareRoot((a * a + 1.0f) - am1 * am1);
    const float sinW = rates.sinW;
    const float cosW = rates.cosW;
    const float a0 = ap1 + am1 * cosW + q * sinW;
    a1 = -2.0f * (am1 + ap1 * cosW) / a0;
    a2 = (ap1 + am1 * cosW - q * sinW) / a0;
    b0 = a * (ap1 - am1 * cosW + q * sinW) / a0;
    b1 = 2.0f * a * (am1 - ap1 * cosW) / a0;
    b2 = a * (ap1 - am1 * cosW - q * sinW) / a0;
}

namespace {

#if defined(MINNOW_HAVE_SSE)
// Both sides at once, each lane doing the scalar side's operations in its order; the
// two recursions run side by side instead of one after the other.
void renderPaired(BassBoostState& s, float* stereo, int32_t frames) {
    const __m128 cb0 = _mm_set1_ps(s.b0), cb1 = _mm_set1_ps(s.b1), cb2 = _mm_set1_ps(s.b2);
    const __m128 ca1 = _mm_set1_ps(s.a1), ca2 = _mm_set1_ps(s.a2);
    __m128 hx1 = _mm_setr_ps(s.x1[0], s.x1[1], 0.0f, 0.0f);
    __m128 hx2 = _mm_setr_ps(s.x2[0], s.x2[1], 0.0f, 0.0f);
    __m128 hy1 = _mm_setr_ps(s.y1[0], s.y1[1], 0.0f, 0.0f);
    __m128 hy2 = _mm_setr_ps(s.y2[0], s.y2[1], 0.0f, 0.0f);
    for (int32_t i = 0; i < frames; ++i) {
        const __m128 x = loadStereoFrame(stereo + 2 * i);
        __m128 y = _mm_add_ps(_mm_mul_ps(cb0, x), _mm_mul_ps(cb1, hx1));
        y = _mm_add_ps(y, _mm_mul_ps(cb2, hx2));
        y = _mm_sub_ps(y, _mm_mul_ps(ca1, hy1));
        y = _mm_sub_ps(y, _mm_mul_ps(ca2, hy2));
        storeStereoFrame(stereo + 2 * i, y);
        hx2 = hx1;
        hx1 = x;
        hy2 = hy1;
        hy1 = y;
    }
    float lanes[4];
    _mm_storeu_ps(lanes, hx1);
    s.x1[0] = lanes[0], s.x1[1] = lanes[1];
    _mm_storeu_ps(lanes, hx2);
    s.x2[0] = lanes[0], s.x2[1] = lanes[1];
    _mm_storeu_ps(lanes, hy1);
    s.y1[0] = lanes[0], s.y1[1] = lanes[1];
    _mm_storeu_ps(lanes, hy2);
    s.y2[0] = lanes[0], s.y2[1] = lanes[1];
}
#endif

} // namespace

void BassBoostState::render(float* stereo, int32_t frames) {
    if (enabled == 0) {
        return;
    }
#if defined(MINNOW_HAVE_SSE)
    if (!referenceLoops) {
        renderPaired(*this, stereo, frames);
        return;
    }
#endif
    const float cb0 = b0, cb1 = b1, cb2 = b2, ca1 = a1, ca2 = a2;
    for (int side = 0; side < 2; ++side) {
        float* s = stereo + side;
        float hx1 = x1[side], hx2 = x2[side], hy1 = y1[side], hy2 = y2[side];
        for (int32_t i = 0; i < frames; ++i) {
            const float x = s[2 * i];
            const float y = cb0 * x + cb1 * hx1 + cb2 * hx2 - ca1 * hy1 - ca2 * hy2;
            s[2 * i] = y;
            hx2 = hx1;
            hx1 = x;
            hy2 = hy1;
            hy1 = y;
        }
        x1[side] = hx1;
        x2[side] = hx2;
        y1[side] = hy1;
        y2[side] = hy2;
    }
}

} // namespace minnow

// Float samples to 16-bit PCM as the sound device receives them: scaled, rounded to
// nearest (ties to even) and clamped a little inside full scale.
#pragma once

#include <cstdint>

#include "synth/units/numerics.h"

namespace minnow {

inline constexpr int32_t kPcmClamp = 32600;
inline constexpr float kFullScale = 32768.0f;

// `scale` is volume x 32,768. NaN becomes 0 and anything beyond the 32-bit range
// takes the clamp of its sign.
inline int16_t FloatToPcm(float sample, float scale) {
    const float scaled = sample * scale;
    if (scaled != scaled) {
        return 0;
    }
    int32_t s = toInt(scaled); // out of range gives -2^31: decide by the sign instead
    if (s == INT32_MIN) {
        s = scaled > 0.0f ? kPcmClamp : -kPcmClamp;
    }
    if (s > kPcmClamp) {
        s = kPcmClamp;
    }
    if (s < -kPcmClamp) {
        s = -kPcmClamp;
    }
    return static_cast<int16_t>(s);
}

} // namespace minnow

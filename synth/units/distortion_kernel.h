// The distortion's per-sample shapes at any width (see simd.h): distortion.cpp runs
// them on one voice or a channel strip, the voice lanes on several voices side by
// side. Each is built from the decoded parameters of its lanes.
#pragma once

#include "synth/units/numerics_kernel.h"
#include "synth/units/simd.h"

namespace minnow {
namespace MINNOW_ISA {

// Arctangent saturation: the drive's gain and the bias's offset before, the level
// after.
template <class F> struct ArctanShape {
    F gain, offset, level;
    MINNOW_INLINE F operator()(F x) const { return arctan(x * gain + offset) * level; }
};

// Hard clip at +-1, with gain, offset and level as the arctangent's.
template <class F> struct ClipShape {
    F gain, offset, level;
    MINNOW_INLINE F operator()(F x) const {
        F v = x * gain + offset;
        v = sel(1.0f < v, splat<F>(1.0f), v);
        v = sel(v < -1.0f, splat<F>(-1.0f), v);
        return v * level;
    }
};

// 16-bit crusher: scaled and rounded, multiplied by the step, clamped to the
// symmetric 16-bit range, XOR-ed with a pattern.
template <class F> struct CrushShape {
    static constexpr int32_t kLimit = 32767;
    static constexpr float kUnit = 3.0517578125e-05f; // 2^-15: 16-bit units back to float
    F scale;
    UintsLike<F> step;
    IntsLike<F> mask;
    MINNOW_INLINE F operator()(F x) const {
        using I = IntsLike<F>;
        // The product wraps modulo 2^32 like a 32-bit integer multiply; working in
        // unsigned keeps that defined. A huge input therefore may land on either side
        // of the clamp, as it would in the integer unit.
        I v = (I)((UintsLike<F>)roundToInt(x * scale) * step);
        v = sel(kLimit < v, splat<I>(kLimit), v);
        v = sel(v < -kLimit, splat<I>(-kLimit), v);
        v ^= mask;
        return toFloat(v) * kUnit;
    }
};

// Sample and hold: the 32-bit counter advances by the step each sample and the input
// is taken when it carries, so a run starts with the old held value unless its first
// step carries. Returns the held value.
template <class F> MINNOW_INLINE F decimateStep(F x, UintsLike<F>& counter, UintsLike<F> step, F& held) {
    const UintsLike<F> next = counter + step;
    held = sel(next < counter, x, held);
    counter = next;
    return held;
}

} // namespace MINNOW_ISA
} // namespace minnow

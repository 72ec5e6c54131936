// Whether units run their original sample-at-a-time loops. The engine's reference
// render path (RenderPath::Scalar) sets it, so that tests compare the faster loops
// (both sides of a stereo unit at once, say) against the plain ones bit for bit.
#pragma once

namespace minnow {

inline bool referenceLoops = false;

} // namespace minnow

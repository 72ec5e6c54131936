// How far the device's play cursor runs ahead of what is heard: the audio the
// device has taken from its ring but still holds in its own buffers.
#pragma once

#include <cstdint>

namespace minnow {

// Starts watching; call before the device output opens.
void WatchHeardFrames();

// Frames behind the play cursor that have not been heard yet.
uint32_t FramesNotYetHeard();

} // namespace minnow

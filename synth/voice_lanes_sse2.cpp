// The lane render compiled for SSE2: 4 voices side by side.
#define MINNOW_LANE_WIDTH 4
#define MINNOW_LANE_NS lanes_sse2
#include "synth/voice_lanes_kernels.inc"

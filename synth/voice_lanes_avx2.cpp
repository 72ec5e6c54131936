// The lane render compiled for AVX2: 8 voices side by side.
#define MINNOW_LANE_WIDTH 8
#define MINNOW_LANE_NS lanes_avx2
#include "synth/voice_lanes_kernels.inc"

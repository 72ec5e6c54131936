// The lane render compiled for AVX512: 16 voices side by side.
#define MINNOW_LANE_WIDTH 16
#define MINNOW_LANE_NS lanes_avx512
#include "synth/voice_lanes_kernels.inc"

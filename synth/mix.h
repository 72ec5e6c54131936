// The block mix and the master section: channels into the master buffer and the
// send buses, then reverb, echo, the master low/high cut and the master compressor.
#pragma once

#include <cstdint>

namespace minnow {

inline constexpr int kGlobalSettingsSize = 22;

struct MasterFilter {
    float lowCutCoef;
    float lowCutLeft;
    float lowCutRight;
    float highCutCoef;
    float highCutLeft;
    float highCutRight;
};

// Fills n frames of the master buffer with one complete block.
void mixBlock(int32_t n);

// Runs the master low-cut and high-cut over n frames of an interleaved buffer.
void masterFilterRender(MasterFilter& filter, float* stereo, int32_t n);

} // namespace minnow

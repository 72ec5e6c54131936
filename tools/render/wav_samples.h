// Interleaved float samples to the bytes of a WAV file's data chunk, with the
// figures a render reports about them, in one pass over the samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minnow::tool {

struct SampleFigures {
    float peak = 0.0f;    // largest magnitude seen; NaN never raises it
    uint64_t clamped = 0; // samples whose 16-bit PCM value lies at +-kPcmClamp
};

// Converts `count` samples to little-endian 16-bit PCM exactly as FloatToPcm(x,
// pcmScale) does (`pcm16`), or stores their float bits untouched (4 bytes a sample),
// at `out`. Raises figures.peak and adds to figures.clamped; the clamp is counted for
// either format, since it tells what the audio output would do with the floats.
// Runs four samples at a time where the processor has SSE2 (every x86-64).
void ConvertSamples(const float* samples, size_t count, float pcmScale, bool pcm16, uint8_t* out,
                    SampleFigures& figures);

// The same, one sample at a time on any machine: the reference for the vector path,
// and the path where there is none.
void ConvertSamplesPlain(const float* samples, size_t count, float pcmScale, bool pcm16,
                         uint8_t* out, SampleFigures& figures);

} // namespace minnow::tool

// Short-time power spectra for the tool's analyses and pictures: an in-place
// radix-2 FFT over Hann-windowed frames, in double precision (analysis only,
// never on the audio path).
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace minnow::tool {

// In-place FFT; the size must be a power of two.
void Fft(std::vector<std::complex<double>>& data);

// Power spectrum (bins 0..size/2) of `size` samples from `samples` starting at
// `start`, Hann-windowed; samples past the end count as 0.
std::vector<double> PowerSpectrum(const float* samples, size_t count, size_t start, size_t size);

} // namespace minnow::tool

// Radix-2 FFT and windowed power spectra.
#include "tools/analysis/spectrum.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace minnow::tool {

// Sorts the data into bit-reversed order, then runs butterflies of length 2, 4, and so on up to n.
// The transform is forward (negative angle) and unscaled. j follows the bit reversal of i: a carry
// runs down from the top bit. For n = 8, i = 1 gives j = 4 and i = 2 gives j = 2.
void Fft(std::vector<std::complex<double>>& data) {
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swapping only when i < j exchanges each pair once.
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = data[i + k];
                const std::complex<double> b = data[i + k + length / 2] * w;
                data[i + k] = a + b;
                data[i + k + length / 2] = a - b;
                // The twiddle factor advances by repeated multiplication rather than a fresh cos
                // and sin per k.
                w *= step;
            }
        }
    }
}

std::vector<double> PowerSpectrum(const float* samples, size_t count, size_t start, size_t size) {
    std::vector<std::complex<double>> frame(size);
    for (size_t i = 0; i < size; ++i) {
        // The window divides by size, not size - 1, so it starts at 0 and never quite returns to 0
        // at the end.
        const double window =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                 static_cast<double>(size));
        const double x = start + i < count ? static_cast<double>(samples[start + i]) : 0.0;
        frame[i] = x * window;
    }
    Fft(frame);
    // Input is real, so bins 0..size/2 hold every distinct value; power is |X|^2 with no scaling.
    std::vector<double> power(size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k) {
        power[k] = std::norm(frame[k]);
    }
    return power;
}

} // namespace minnow::tool

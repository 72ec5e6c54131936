// A picture of a render: a spectrogram (time across, frequency up on a
// logarithmic scale from 20 Hz to 20 kHz, power in colour) above a level panel
// (RMS and peak in dBFS over time, clamped samples marked red), written as a PNG
// with libpng. It takes the render's floats as they come, so a song of any length
// costs memory only for the picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace minnow::tool {

class OutputFile;

class Spectrogram {
  public:
    // `frames`: the length of the render; the picture's columns span it.
    explicit Spectrogram(uint64_t frames, uint32_t width = 1200);

    // Interleaved stereo floats; `clampScale` is the PCM scale of the audio output
    // (samples whose scaled value reaches the clamp are marked).
    void add(const float* stereo, uint32_t frames, float clampScale);

    // Writes the PNG under a temporary name and renames it into place. Throws
    // ToolError.
    void write(const std::string& path) const;
    // Writes the PNG into `file` and commits it: a caller that opens the file
    // before a long render learns of an unwritable folder at once.
    void write(OutputFile& file) const;

    // For tests: the mean power of column `x` in `bins` bands from 20 Hz up, in dB,
    // and the column's RMS level in dBFS.
    std::vector<double> columnBands(uint32_t x, uint32_t bins) const;
    double columnLevel(uint32_t x) const;
    uint32_t width() const { return width_; }

  private:
    void analyseFrame();
    uint32_t columnOf(uint64_t frame) const;

    uint64_t frames_;
    uint32_t width_;
    uint32_t hop_;
    std::vector<float> ring_; // the last kFftSize mono samples
    uint64_t seen_ = 0;
    std::vector<std::vector<double>> power_; // per column, summed spectra
    std::vector<uint32_t> spectra_;          // spectra summed per column
    std::vector<double> energy_;             // per column, sum of squares (mono)
    std::vector<uint64_t> count_;            // per column, frames
    std::vector<float> peak_;                // per column, largest magnitude
    std::vector<uint32_t> clamped_;          // per column, clamped samples
};

} // namespace minnow::tool

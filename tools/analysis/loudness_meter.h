// Integrated loudness of a stereo signal, in LUFS: both channels K-weighted (a high
// shelf near 1.7 kHz, then a high-pass near 38 Hz), mean squares over 400 ms blocks
// that start every 100 ms, the blocks quieter than -70 LUFS left out, then those more
// than 10 LU below the mean of the rest. Made for offline renders: both channels go
// through the filters side by side in double precision, and only one energy per
// block is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace minnow::tool {

class LoudnessMeter {
  public:
    enum class Path {
        Best,  // SSE2 where the processor has it (every x86-64), else Plain
        Plain, // one channel after the other in plain C++, on any machine
    };

    // `expectedFrames` only sizes the list of block energies up front.
    explicit LoudnessMeter(uint32_t sampleRate, uint64_t expectedFrames = 0,
                           Path path = Path::Best);

    // Measures `frames` interleaved stereo frames, after those given before.
    void add(const float* samples, size_t frames);

    // Integrated loudness of everything added, in LUFS; -infinity when no block
    // passes the absolute gate (silence, or less than 400 ms of sound).
    double integrated() const;

  private:
    // One biquad in transposed direct form, its state update rewritten so that each
    // state depends on the one before through one multiply and one add:
    // y = b0 x + s1; s1' = c1 x + s2 - a1 s1; s2' = c2 x - a2 s1.
    struct Section {
        double b0, c1, c2, a1, a2;
    };
    // Per channel: the shelf's two states, then the high-pass's.
    using States = std::array<std::array<double, 2>, 4>;

    double filterPlain(const float* samples, size_t frames);
    double filterVector(const float* samples, size_t frames);
    void closeSegment();

    Section shelf_{};
    Section highPass_{};
    States states_{};
    bool vector_ = false;
    uint32_t segmentFrames_ = 0;     // 100 ms
    uint32_t filled_ = 0;            // frames in the segment under way
    double segmentSum_ = 0.0;        // of the squares of both filtered channels
    std::array<double, 4> recent_{}; // the last four segments' sums, by segment number
    uint64_t segments_ = 0;
    std::vector<double> energies_; // mean squares of the blocks above -70 LUFS
};

} // namespace minnow::tool

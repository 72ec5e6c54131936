// The render picture: what lands in its columns for a known signal, and the PNG
// file it writes.
#include "tools/analysis/spectrogram.h"

#include "tests/tools/tool_fixture.h"
#include "tools/files/file_io.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <numbers>

namespace minnow {
namespace {

constexpr uint32_t kRate = 44100;
constexpr float kClampScale = 32768.0f; // the audio output's scale at full volume

// Builds interleaved stereo: frame i holds amplitude·sin(2π·hz·i/kRate) in both slots, so the
// vector has 2·frames floats.
std::vector<float> stereoSine(double hz, double amplitude, uint32_t frames) {
    std::vector<float> out(2 * size_t{frames});
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
        out[2 * i] = out[2 * i + 1] = x;
    }
    return out;
}

TEST(Spectrogram, ASineLandsInItsBandAtItsLevel) {
    const uint32_t frames = kRate;
    const std::vector<float> sine = stereoSine(1000.0, 0.5, frames);
    tool::Spectrogram picture(frames, 100);
    // In uneven pieces, as render requests come.
    for (uint32_t done = 0; done < frames;) {
        // Chunks of at most 777 frames: 44100 = 56·777 + 588, so the last add gets 588. The
        // pointer moves 2·done floats because each frame is two floats.
        const uint32_t n = std::min<uint32_t>(777, frames - done);
        picture.add(sine.data() + 2 * size_t{done}, n, kClampScale);
        done += n;
    }
    constexpr uint32_t kBands = 360; // 20 Hz to 20 kHz
    const std::vector<double> bands = picture.columnBands(50, kBands);
    const size_t loudest =
        static_cast<size_t>(std::max_element(bands.begin(), bands.end()) - bands.begin());
    // Bands span 20 Hz to 20 kHz logarithmically, a ratio of 1000, so 1000 Hz sits at
    // 360·ln(50)/ln(1000), about band 204.
    const double expected = kBands * std::log(1000.0 / 20.0) / std::log(1000.0);
    EXPECT_NEAR(static_cast<double>(loudest), expected, 2.0);
    // Amplitude 0.5 is about -6.02 dB below full scale.
    EXPECT_NEAR(bands[loudest], 20.0 * std::log10(0.5), 1.0); // full-scale sine = 0 dB
    // Band 36 is 20·1000^(36/360) = 20·10^0.3, about 40 Hz, far from the 1000 Hz tone.
    EXPECT_LT(bands[kBands / 10], bands[loudest] - 60.0);    // 40 Hz: nothing
    // The column level is an RMS level: a sine of peak 0.5 has RMS 0.5/√2, about -9.03 dB.
    EXPECT_NEAR(picture.columnLevel(50), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
}

TEST(Spectrogram, WritesAPngOfTheDocumentedSize) {
    testing::TempFolder dir;
    const std::vector<float> sine = stereoSine(440.0, 0.25, kRate / 2);
    tool::Spectrogram picture(kRate / 2, 300);
    picture.add(sine.data(), kRate / 2, kClampScale);
    picture.write(dir.file("out.png"));
    std::ifstream in(dir.file("out.png"), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    // 33 bytes cover the 8-byte signature and the whole IHDR chunk: length, type, 13 data bytes
    // and CRC.
    ASSERT_GT(bytes.size(), 33u);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), bytes.begin()));
    // PNG integers are big-endian; IHDR's width starts at byte 16 and its height at byte 20.
    auto word = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
               uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    // IHDR: the columns plus the margins for the labels; spectrum, gap, level panel.
    EXPECT_EQ(word(16), 40u + 300u + 24u);
    EXPECT_EQ(word(20), 8u + 360u + 10u + 120u + 20u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(Spectrogram, AnUnwritableFolderFailsWithoutAFile) {
    testing::TempFolder dir;
    tool::Spectrogram picture(100, 10);
    // The subfolder does not exist, so write must throw and leave the folder empty.
    EXPECT_THROW(picture.write(dir.file("missing/out.png")), tool::ToolError);
    EXPECT_TRUE(dir.entries().empty());
}

} // namespace
} // namespace minnow

// WAV sample conversion: the vector path and the plain one give FloatToPcm's
// integers (or the untouched float bits) byte for byte, with the same peak and clamp
// count, for every awkward value in every lane and at every offset.
#include "audio/pcm.h"
#include "tools/render/wav_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace minnow {
namespace {

using tool::SampleFigures;

using Convert = void (*)(const float*, size_t, float, bool, uint8_t*, SampleFigures&);

struct Expected {
    std::vector<uint8_t> bytes;
    SampleFigures figures;
};

// What a WAV writer must produce, worked out sample by sample from FloatToPcm.
Expected expectedFor(const std::vector<float>& samples, float scale, bool pcm16) {
    Expected e;
    for (const float x : samples) {
        if (!std::isnan(x)) {
            e.figures.peak = std::max(e.figures.peak, std::fabs(x));
        }
        const int16_t pcm = FloatToPcm(x, scale);
        e.figures.clamped += pcm == kPcmClamp || pcm == -kPcmClamp;
        const uint32_t word = pcm16 ? static_cast<uint16_t>(pcm) : std::bit_cast<uint32_t>(x);
        for (int b = 0; b < (pcm16 ? 2 : 4); ++b) {
            e.bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
    }
    return e;
}

// Values around everything the conversion decides: signed zeros, subnormals, rounding
// ties (to even) near zero and near the clamp, the clamp itself, the edges of the
// 32-bit range, infinities and NaNs. Given as multiples of 1/32,768, so that at a
// scale of 32,768 they land exactly where named.
std::vector<float> edgeValues() {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float step = 1.0f / 32768.0f;
    std::vector<float> values = {
        0.0f,
        -0.0f,
        std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(),
        std::bit_cast<float>(0x007FFFFFu), // largest subnormal
        std::numeric_limits<float>::min(),
        -std::numeric_limits<float>::min(),
        kInf,
        -kInf,
        kNaN,
        -kNaN,
        std::bit_cast<float>(0x7FA00001u), // a signalling NaN with a payload
        std::bit_cast<float>(0xFFC12345u),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(),
        1e30f,
        -1e30f,
        1.0f,
        -1.0f,
        std::nextafter(1.0f, 0.0f),
        0.654812f,
    };
    // Multiples of one PCM step, ties included.
    for (const float steps :
         {0.25f,     0.5f,          0.75f,         1.0f,         1.5f,     2.5f,      3.5f,
          100.5f,    32598.5f,      32599.0f,      32599.49f,    32599.5f, 32599.51f, 32600.0f,
          32600.49f, 32600.5f,      32601.0f,      32601.5f,     32767.0f, 32767.5f,  32768.0f,
          65535.5f,  2147483520.0f, 2147483648.0f, 4294967296.0f}) {
        values.push_back(steps * step);
        values.push_back(-steps * step);
    }
    // Neighbours of the values at the clamp, a unit in the last place either side.
    for (const float steps : {32599.5f, 32600.0f, 32600.5f}) {
        for (const float sign : {1.0f, -1.0f}) {
            const float x = sign * steps * step;
            values.push_back(std::nextafter(x, 0.0f));
            values.push_back(std::nextafter(x, 2.0f * x));
        }
    }
    return values;
}

void expectSame(Convert convert, const std::vector<float>& samples, float scale, bool pcm16,
                const std::string& what) {
    // Figures carried in from earlier requests must survive: a peak above every
    // sample here stays, a count goes on.
    for (const float peakBefore : {0.0f, 1e38f}) {
        const Expected e = expectedFor(samples, scale, pcm16);
        std::vector<uint8_t> out(e.bytes.size() + 1, 0xA5);
        SampleFigures figures{peakBefore, 7};
        convert(samples.data(), samples.size(), scale, pcm16, out.data(), figures);
        ASSERT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), out.begin())) << what;
        EXPECT_EQ(out.back(), 0xA5) << what << ": written past the end";
        EXPECT_EQ(figures.peak, std::max(peakBefore, e.figures.peak)) << what;
        EXPECT_EQ(figures.clamped, 7 + e.figures.clamped) << what;
    }
}

const std::pair<const char*, Convert> kPaths[] = {
    {"vector", tool::ConvertSamples},
    {"plain", tool::ConvertSamplesPlain},
};

// Volumes as the player sets them: full, the common 0.7, a tiny one and zero.
const float kScales[] = {32768.0f, 0.7f * 32768.0f, 3.0f, 0.0f};

TEST(WavSamples, EdgeValuesInEveryLaneAndAtEveryOffset) {
    const std::vector<float> edges = edgeValues();
    for (const auto& [name, convert] : kPaths) {
        for (const float scale : kScales) {
            for (const bool pcm16 : {true, false}) {
                // Each rotation puts every value in another lane; the odd lengths leave a
                // tail for the plain loop, and the offsets misalign the loads.
                for (size_t shift = 0; shift < 9; ++shift) {
                    std::vector<float> samples(edges.size() + shift);
                    for (size_t i = 0; i < samples.size(); ++i) {
                        samples[i] = edges[(i + shift) % edges.size()];
                    }
                    expectSame(convert, samples, scale, pcm16,
                               std::string(name) + " scale " + std::to_string(scale) +
                                   (pcm16 ? " s16" : " f32") + " shift " + std::to_string(shift));
                }
            }
        }
    }
}

TEST(WavSamples, ShortRunsAndRandomBitPatterns) {
    std::mt19937 random(12);
    std::vector<float> samples(20011);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Half anything at all, half music-like values near full scale.
        samples[i] = i % 2 ? std::bit_cast<float>(static_cast<uint32_t>(random()))
                           : std::uniform_real_distribution<float>(-1.2f, 1.2f)(random);
    }
    for (const auto& [name, convert] : kPaths) {
        for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9},
                                   size_t{15}, size_t{16}, size_t{17}, samples.size()}) {
            const std::vector<float> part(samples.begin(), samples.begin() + count);
            for (const bool pcm16 : {true, false}) {
                expectSame(convert, part, 0.7f * 32768.0f, pcm16,
                           std::string(name) + " count " + std::to_string(count));
            }
        }
    }
}

} // namespace
} // namespace minnow

// The render's loudness meter against libebur128, the reference it replaces there:
// tones at many levels and frequencies, noise, silence, gated passages and inputs
// shorter than a block, each within 0.01 LU (the whole of "Nightglass" is measured
// with the render's tests).
#include "tools/analysis/loudness_meter.h"

#include <cmath>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace minnow {
namespace {

using tool::LoudnessMeter;

constexpr double kAgreementLu = 0.01;
constexpr uint32_t kRate = 44100;

double referenceLoudness(const std::vector<float>& stereo, uint32_t rate) {
    ebur128_state* state = ebur128_init(2, rate, EBUR128_MODE_I);
    EXPECT_NE(state, nullptr);
    ebur128_add_frames_float(state, stereo.data(), stereo.size() / 2);
    double loudness = 0.0;
    if (ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS) {
        loudness = -HUGE_VAL;
    }
    ebur128_destroy(&state);
    return loudness;
}

// Fed in uneven pieces, so that requests end anywhere in a 100 ms segment.
double meterLoudness(const std::vector<float>& stereo, uint32_t rate, LoudnessMeter::Path path) {
    LoudnessMeter meter(rate, stereo.size() / 2, path);
    const size_t pieces[] = {1, 1023, 4410, 7, 30000, 4409, 512};
    size_t at = 0;
    for (size_t i = 0; at < stereo.size() / 2; ++i) {
        const size_t n = std::min(pieces[i % std::size(pieces)], stereo.size() / 2 - at);
        meter.add(stereo.data() + 2 * at, n);
        at += n;
    }
    return meter.integrated();
}

void expectAgreement(const std::vector<float>& stereo, uint32_t rate, const std::string& what) {
    const double reference = referenceLoudness(stereo, rate);
    for (const auto path : {LoudnessMeter::Path::Best, LoudnessMeter::Path::Plain}) {
        const double measured = meterLoudness(stereo, rate, path);
        if (std::isinf(reference)) {
            EXPECT_EQ(measured, reference) << what;
        } else {
            EXPECT_NEAR(measured, reference, kAgreementLu) << what;
        }
    }
}

// A tone of `seconds` at `dbfs` peak level, the right channel `rightDb` below the
// left and a quarter cycle behind it.
std::vector<float> tone(double hz, double dbfs, double seconds, double rightDb = 0.0,
                        uint32_t rate = kRate) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    const double right = amplitude * std::pow(10.0, -rightDb / 20.0);
    std::vector<float> out(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        out[2 * i] = static_cast<float>(amplitude * std::sin(phase));
        out[2 * i + 1] = static_cast<float>(right * std::cos(phase));
    }
    return out;
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LoudnessMeter, TonesAgreeWithTheReference) {
    for (const double hz : {20.0, 38.0, 100.0, 440.0, 997.0, 1700.0, 5000.0, 15000.0, 21000.0}) {
        for (const double dbfs : {0.0, -23.0, -50.0, -68.0}) {
            expectAgreement(tone(hz, dbfs, 3.0, 6.0), kRate,
                            std::to_string(hz) + " Hz at " + std::to_string(dbfs) + " dBFS");
        }
    }
    // Another rate takes other coefficients.
    expectAgreement(tone(997.0, -20.0, 2.0, 0.0, 48000), 48000, "48 kHz");
    expectAgreement(tone(60.0, -10.0, 2.0, 3.0, 22050), 22050, "22.05 kHz");
}

// A 1 kHz tone in both channels reads its level: the weighting is 0 dB there.
TEST(LoudnessMeter, AThousandHertzToneReadsItsLevel) {
    for (const double dbfs : {0.0, -23.0, -40.0}) {
        LoudnessMeter meter(kRate);
        std::vector<float> signal = tone(1000.0, dbfs, 5.0);
        for (size_t i = 0; i < signal.size(); i += 2) {
            signal[i + 1] = signal[i];
        }
        meter.add(signal.data(), signal.size() / 2);
        EXPECT_NEAR(meter.integrated(), dbfs, 0.05) << dbfs;
    }
}

TEST(LoudnessMeter, NoiseAgreesWithTheReference) {
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> noise(2 * 10 * kRate);
    for (float& x : noise) {
        x = normal(random);
    }
    expectAgreement(noise, kRate, "white noise");
}

// The gates: a quiet passage 30 dB under a loud one is left out only by the relative
// gate (it lies far above -70 LUFS), one at -90 dBFS by the absolute gate; a passage
// 6 dB under stays in.
TEST(LoudnessMeter, GatesAgreeWithTheReference) {
    const std::vector<float> loud = tone(440.0, -12.0, 8.0, 2.0);
    const std::vector<float> silence(2 * 3 * kRate, 0.0f);
    for (const double quietDb : {-18.0, -42.0, -90.0}) {
        const std::vector<float> signal =
            joined(joined(loud, tone(440.0, quietDb, 20.0, 2.0)), joined(silence, loud));
        expectAgreement(signal, kRate, "quiet passage at " + std::to_string(quietDb));
    }
    // The relative gate matters here: with the quiet passage in, the mean would drop
    // by about 5.4 LU; only the few blocks that straddle the step pass, and cost less
    // than 0.2 LU.
    LoudnessMeter withQuiet(kRate), loudOnly(kRate);
    const std::vector<float> quiet = tone(440.0, -42.0, 20.0, 2.0);
    const std::vector<float> gated = joined(loud, quiet);
    withQuiet.add(gated.data(), gated.size() / 2);
    loudOnly.add(loud.data(), loud.size() / 2);
    EXPECT_NEAR(withQuiet.integrated(), loudOnly.integrated(), 0.2);
}

TEST(LoudnessMeter, SilenceAndShortInputsMeasureAsTheReferenceDoes) {
    const uint32_t block = 4 * kRate / 10;
    for (const double seconds : {0.0, 10.0}) {
        expectAgreement(std::vector<float>(static_cast<size_t>(2 * seconds * kRate), 0.0f), kRate,
                        "silence of " + std::to_string(seconds) + " s");
    }
    const std::vector<float> sound = tone(997.0, -10.0, 1.0);
    for (const size_t frames : {size_t{1}, size_t{4410}, size_t{block - 1}, size_t{block},
                                size_t{block + 4409}, size_t{block + 4410}}) {
        expectAgreement(std::vector<float>(sound.begin(), sound.begin() + 2 * frames), kRate,
                        std::to_string(frames) + " frames");
    }
    LoudnessMeter meter(kRate);
    meter.add(sound.data(), block - 1);
    EXPECT_TRUE(std::isinf(meter.integrated()) && meter.integrated() < 0.0);
    meter.add(sound.data() + 2 * (block - 1), 1);
    EXPECT_TRUE(std::isfinite(meter.integrated()));
}

// Sound, then a long silence, then sound again: the filters ring down to nothing in
// between and pick up cleanly.
TEST(LoudnessMeter, SoundAfterALongSilence) {
    const std::vector<float> silence(2 * 60 * kRate, 0.0f);
    expectAgreement(joined(joined(tone(50.0, -3.0, 2.0), silence), tone(3000.0, -30.0, 2.0)), kRate,
                    "sound, silence, sound");
}

} // namespace
} // namespace minnow

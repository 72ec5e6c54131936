// The integrated-loudness meter. The filters are the usual analogue prototypes
// carried to the sample rate by the bilinear transform, so that any rate gets the
// response that the tabulated 48 kHz coefficients describe.
#include "tools/analysis/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace minnow::tool {

namespace {

// The pre-filter's high shelf: +4 dB above about 1.7 kHz (the head's effect).
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandExponent = 0.4996667741545416; // of the gain, for the band edge
// The revised low-frequency B-curve: a second-order high-pass near 38 Hz.
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

constexpr double kLoudnessOffset = -0.691; // LUFS of a block's mean square of 1
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = -10.0;
constexpr uint32_t kSegmentsPerBlock = 4; // 400 ms blocks, 100 ms apart

// Filter states this small are silence decaying; left alone they would go on into
// subnormal numbers, which some processors handle slowly.
constexpr double kNegligibleState = 1e-200;

double energyOfLufs(double lufs) {
    return std::pow(10.0, (lufs - kLoudnessOffset) / 10.0);
}

} // namespace

LoudnessMeter::LoudnessMeter(uint32_t sampleRate, uint64_t expectedFrames, Path path)
    : segmentFrames_((sampleRate + 5) / 10) {
#if defined(__SSE2__)
    vector_ = path == Path::Best;
#else
    (void)path;
#endif
    const double rate = static_cast<double>(sampleRate);
    {
        const double k = std::tan(std::numbers::pi * kShelfHz / rate);
        const double vh = std::pow(10.0, kShelfGainDb / 20.0);
        const double vb = std::pow(vh, kShelfBandExponent);
        const double a0 = 1.0 + k / kShelfQ + k * k;
        const double b0 = (vh + vb * k / kShelfQ + k * k) / a0;
        const double b1 = 2.0 * (k * k - vh) / a0;
        const double b2 = (vh - vb * k / kShelfQ + k * k) / a0;
        const double a1 = 2.0 * (k * k - 1.0) / a0;
        const double a2 = (1.0 - k / kShelfQ + k * k) / a0;
        shelf_ = {b0, b1 - a1 * b0, b2 - a2 * b0, a1, a2};
    }
    {
        const double k = std::tan(std::numbers::pi * kHighPassHz / rate);
        const double a0 = 1.0 + k / kHighPassQ + k * k;
        const double a1 = 2.0 * (k * k - 1.0) / a0;
        const double a2 = (1.0 - k / kHighPassQ + k * k) / a0;
        // Numerator 1, -2, 1.
        highPass_ = {1.0, -2.0 - a1, 1.0 - a2, a1, a2};
    }
    energies_.reserve(static_cast<size_t>(expectedFrames / segmentFrames_ + 1));
}

double LoudnessMeter::filterPlain(const float* samples, size_t frames) {
    double sum = 0.0;
    for (size_t c = 0; c < 2; ++c) {
        double s1a = states_[0][c], s2a = states_[1][c], s1b = states_[2][c], s2b = states_[3][c];
        for (size_t i = 0; i < frames; ++i) {
            const double x = samples[2 * i + c];
            const double y1 = shelf_.b0 * x + s1a;
            const double t1a = shelf_.c1 * x + s2a - shelf_.a1 * s1a;
            s2a = shelf_.c2 * x - shelf_.a2 * s1a;
            s1a = t1a;
            const double y2 = highPass_.b0 * y1 + s1b;
            const double t1b = highPass_.c1 * y1 + s2b - highPass_.a1 * s1b;
            s2b = highPass_.c2 * y1 - highPass_.a2 * s1b;
            s1b = t1b;
            sum += y2 * y2;
        }
        states_[0][c] = s1a;
        states_[1][c] = s2a;
        states_[2][c] = s1b;
        states_[3][c] = s2b;
    }
    return sum;
}

#if defined(__SSE2__)

// Left and right in the two lanes. The loop's longest chain is one multiply and one
// add per state and frame, which is what bounds its speed.
double LoudnessMeter::filterVector(const float* samples, size_t frames) {
    const __m128d b0a = _mm_set1_pd(shelf_.b0), c1a = _mm_set1_pd(shelf_.c1),
                  c2a = _mm_set1_pd(shelf_.c2), a1a = _mm_set1_pd(shelf_.a1),
                  a2a = _mm_set1_pd(shelf_.a2);
    const __m128d b0b = _mm_set1_pd(highPass_.b0), c1b = _mm_set1_pd(highPass_.c1),
                  c2b = _mm_set1_pd(highPass_.c2), a1b = _mm_set1_pd(highPass_.a1),
                  a2b = _mm_set1_pd(highPass_.a2);
    __m128d s1a = _mm_loadu_pd(states_[0].data()), s2a = _mm_loadu_pd(states_[1].data());
    __m128d s1b = _mm_loadu_pd(states_[2].data()), s2b = _mm_loadu_pd(states_[3].data());
    __m128d sum = _mm_setzero_pd();
    for (size_t i = 0; i < frames; ++i) {
        const __m128d x = _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 2 * i))));
        const __m128d y1 = _mm_add_pd(_mm_mul_pd(b0a, x), s1a);
        const __m128d t1a = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(c1a, x), s2a), _mm_mul_pd(a1a, s1a));
        s2a = _mm_sub_pd(_mm_mul_pd(c2a, x), _mm_mul_pd(a2a, s1a));
        s1a = t1a;
        const __m128d y2 = _mm_add_pd(_mm_mul_pd(b0b, y1), s1b);
        const __m128d t1b = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(c1b, y1), s2b), _mm_mul_pd(a1b, s1b));
        s2b = _mm_sub_pd(_mm_mul_pd(c2b, y1), _mm_mul_pd(a2b, s1b));
        s1b = t1b;
        sum = _mm_add_pd(sum, _mm_mul_pd(y2, y2));
    }
    _mm_storeu_pd(states_[0].data(), s1a);
    _mm_storeu_pd(states_[1].data(), s2a);
    _mm_storeu_pd(states_[2].data(), s1b);
    _mm_storeu_pd(states_[3].data(), s2b);
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, sum);
    return lanes[0] + lanes[1];
}

#else

double LoudnessMeter::filterVector(const float* samples, size_t frames) {
    return filterPlain(samples, frames);
}

#endif

void LoudnessMeter::add(const float* samples, size_t frames) {
    while (frames > 0) {
        const size_t n = std::min<size_t>(frames, segmentFrames_ - filled_);
        segmentSum_ += vector_ ? filterVector(samples, n) : filterPlain(samples, n);
        samples += 2 * n;
        frames -= n;
        filled_ += static_cast<uint32_t>(n);
        if (filled_ == segmentFrames_) {
            closeSegment();
        }
    }
}

void LoudnessMeter::closeSegment() {
    recent_[segments_ % kSegmentsPerBlock] = segmentSum_;
    ++segments_;
    segmentSum_ = 0.0;
    filled_ = 0;
    if (segments_ >= kSegmentsPerBlock) {
        double sum = 0.0;
        for (uint64_t s = segments_ - kSegmentsPerBlock; s < segments_; ++s) {
            sum += recent_[s % kSegmentsPerBlock];
        }
        const double energy = sum / (static_cast<double>(segmentFrames_) * kSegmentsPerBlock);
        if (energy > energyOfLufs(kAbsoluteGateLufs)) {
            energies_.push_back(energy);
        }
    }
    for (auto& state : states_) {
        for (double& s : state) {
            if (std::fabs(s) < kNegligibleState) {
                s = 0.0;
            }
        }
    }
}

double LoudnessMeter::integrated() const {
    if (energies_.empty()) {
        return -std::numeric_limits<double>::infinity();
    }
    double total = 0.0;
    for (const double e : energies_) {
        total += e;
    }
    const double gate =
        total / static_cast<double>(energies_.size()) * std::pow(10.0, kRelativeGateLu / 10.0);
    double gated = 0.0;
    size_t count = 0;
    for (const double e : energies_) {
        if (e > gate) {
            gated += e;
            ++count;
        }
    }
    // The mean itself lies above the relative gate: at least one block passes.
    return kLoudnessOffset + 10.0 * std::log10(gated / static_cast<double>(count));
}

} // namespace minnow::tool

// The correctly rounded elementary functions against MPFR's 200-bit values: exact
// results, a sweep over every function's whole range, the arguments closest to a
// rounding boundary, and every argument the engine can pass, where the C library's
// result is compared too (it rounds differently on some of them). The exhaustive
// sweep over all floats lives in elementary_audit.cpp.
#include "synth/units/elementary.h"
#include "synth/units/numerics.h"

#include <mpfr.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MINNOW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MINNOW_SANITIZED 1
#endif
#endif

namespace minnow {
namespace {

// Whole-domain comparisons run on every argument in optimised builds and on a sample
// of them in sanitizer or unoptimised builds, which are many times slower.
#if defined(__OPTIMIZE__) && !defined(MINNOW_SANITIZED)
constexpr uint32_t kDomainStride = 1;
constexpr uint32_t kSweepStride = 9973;
#else
constexpr uint32_t kDomainStride = 61;
constexpr uint32_t kSweepStride = 99991;
#endif

using MpfrFunction = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

class Mpfr {
  public:
    Mpfr() {
        mpfr_init2(x_, 200);
        mpfr_init2(y_, 200);
    }
    ~Mpfr() {
        mpfr_clear(x_);
        mpfr_clear(y_);
    }
    Mpfr(const Mpfr&) = delete;
    Mpfr& operator=(const Mpfr&) = delete;

    // The float nearest to f(x), from a 200-bit value.
    float rounded(MpfrFunction f, float x) {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        f(y_, x_, MPFR_RNDN);
        return mpfr_get_flt(y_, MPFR_RNDN);
    }
    // The integer nearest to 2^x * 2^scale, as a 32-bit pattern (2^31 and more: 2^31).
    uint32_t nearestExp2(double x, int scale) {
        mpfr_set_d(x_, x, MPFR_RNDN);
        mpfr_exp2(y_, x_, MPFR_RNDN);
        mpfr_mul_2si(y_, y_, scale, MPFR_RNDN);
        mpfr_rint(y_, y_, MPFR_RNDN);
        const double v = mpfr_get_d(y_, MPFR_RNDN);
        return v >= 2147483648.0 ? 0x80000000u : static_cast<uint32_t>(v);
    }

  private:
    mpfr_t x_, y_;
};

uint32_t bits(float x) {
    return std::bit_cast<uint32_t>(x);
}

struct Function {
    const char* name;
    float (*ours)(float);
    MpfrFunction reference;
    float (*libc)(float);
    long double (*extended)(long double); // the C library's long double function
};

const Function kExp2{"exp2", exp2Rounded, mpfr_exp2, [](float x) { return std::exp2(x); },
                     [](long double x) { return std::exp2(x); }};
const Function kLog2{"log2", log2Rounded, mpfr_log2, [](float x) { return std::log2(x); },
                     [](long double x) { return std::log2(x); }};
const Function kSin{"sin", sinRounded, mpfr_sin, [](float x) { return std::sin(x); }, nullptr};
const Function kCos{"cos", cosRounded, mpfr_cos, [](float x) { return std::cos(x); }, nullptr};
const Function kAtan{"atan", atanRounded, mpfr_atan, [](float x) { return std::atan(x); },
                     [](long double x) { return std::atan(x); }};

// The correctly rounded float of f(x). Where the function has an x87 long double
// version (64-bit significand, error about 2^-63) whose value lies well clear of the
// middle between two floats, that value decides; otherwise MPFR does.
float correctlyRounded(const Function& f, float x, Mpfr& mp) {
    if (f.extended != nullptr) {
        const long double v = f.extended(x);
        const float r = static_cast<float>(v);
        if (std::isfinite(r) && std::fabs(r) >= 0x1p-126f) {
            const long double up = std::nextafter(r, INFINITY), down = std::nextafter(r, -INFINITY);
            const long double distance =
                std::min(std::fabs(v - (r + up) / 2), std::fabs(v - (r + down) / 2)) / std::fabs(v);
            if (distance > 0x1p-57L) {
                return r;
            }
        }
    }
    return mp.rounded(f.reference, x);
}

// Our result on every `stride`th float bit pattern from `first` to `last` against MPFR.
void sweep(const Function& f, uint32_t first, uint32_t last, uint32_t stride) {
    Mpfr mp;
    int failures = 0;
    for (uint64_t b = first; b <= last && failures < 10; b += stride) {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(b));
        const float ours = f.ours(x);
        const float exact = mp.rounded(f.reference, x);
        if (bits(ours) != bits(exact)) {
            ADD_FAILURE() << f.name << "(" << std::hexfloat << x << ") = " << ours << ", correctly rounded "
                          << exact;
            ++failures;
        }
    }
}

// Over the engine's arguments: ours is the correctly rounded value wherever the C
// library differs (and on a sample where it agrees). Prints the number of differences.
class AgainstLibc {
  public:
    explicit AgainstLibc(const Function& f) : f_(f) {}
    ~AgainstLibc() {
        std::printf("%s: the C library rounds %llu of %llu engine arguments differently\n", f_.name,
                    static_cast<unsigned long long>(differ_), static_cast<unsigned long long>(count_));
    }
    AgainstLibc(const AgainstLibc&) = delete;
    AgainstLibc& operator=(const AgainstLibc&) = delete;

    void check(float x) {
        const float ours = f_.ours(x);
        const bool differs = bits(ours) != bits(f_.libc(x));
        differ_ += differs;
        if ((differs || count_ % 4099 == 0) && failures_ < 10) {
            const float exact = correctlyRounded(f_, x, mp_);
            if (bits(ours) != bits(exact)) {
                ADD_FAILURE() << f_.name << "(" << std::hexfloat << x << ") = " << ours
                              << ", correctly rounded " << exact;
                ++failures_;
            }
        }
        ++count_;
    }
    // Every `stride`th float from `from` to `to`, both of one sign, walking away from 0.
    void checkRange(float from, float to, uint32_t stride) {
        for (uint64_t b = bits(from); b <= bits(to); b += stride) {
            check(std::bit_cast<float>(static_cast<uint32_t>(b)));
        }
    }

  private:
    const Function& f_;
    Mpfr mp_;
    uint64_t count_ = 0;
    uint64_t differ_ = 0;
    int failures_ = 0;
};

TEST(Elementary, ExactAndSpecialValues) {
    EXPECT_EQ(exp2Rounded(0.0f), 1.0f);
    EXPECT_EQ(exp2Rounded(-0.0f), 1.0f);
    for (int k = -149; k <= 127; ++k) {
        EXPECT_EQ(exp2Rounded(static_cast<float>(k)), std::ldexp(1.0f, k)) << k;
        EXPECT_EQ(log2Rounded(std::ldexp(1.0f, k)), static_cast<float>(k)) << k;
    }
    EXPECT_EQ(bits(log2Rounded(1.0f)), 0u); // +0
    EXPECT_EQ(exp2Rounded(-150.0f), 0.0f);  // half the smallest subnormal: ties to even
    EXPECT_EQ(exp2Rounded(std::nextafter(-150.0f, 0.0f)), 0x1p-149f);
    EXPECT_EQ(exp2Rounded(128.0f), INFINITY);
    EXPECT_EQ(exp2Rounded(INFINITY), INFINITY);
    EXPECT_EQ(exp2Rounded(-INFINITY), 0.0f);
    EXPECT_TRUE(std::isnan(exp2Rounded(NAN)));
    EXPECT_EQ(log2Rounded(0.0f), -INFINITY);
    EXPECT_EQ(log2Rounded(-0.0f), -INFINITY);
    EXPECT_EQ(log2Rounded(INFINITY), INFINITY);
    EXPECT_TRUE(std::isnan(log2Rounded(-1.0f)));
    EXPECT_TRUE(std::isnan(log2Rounded(NAN)));

    EXPECT_EQ(bits(sinRounded(0.0f)), bits(0.0f));
    EXPECT_EQ(bits(sinRounded(-0.0f)), bits(-0.0f));
    EXPECT_EQ(cosRounded(0.0f), 1.0f);
    EXPECT_EQ(cosRounded(-0.0f), 1.0f);
    EXPECT_TRUE(std::isnan(sinRounded(INFINITY)));
    EXPECT_TRUE(std::isnan(cosRounded(-INFINITY)));
    EXPECT_EQ(sinRounded(0x1p-149f), 0x1p-149f);

    EXPECT_EQ(bits(atanRounded(0.0f)), bits(0.0f));
    EXPECT_EQ(bits(atanRounded(-0.0f)), bits(-0.0f));
    EXPECT_EQ(atanRounded(INFINITY), 1.5707963705062866f); // pi/2 rounded
    EXPECT_EQ(atanRounded(-INFINITY), -1.5707963705062866f);
    EXPECT_EQ(atanRounded(1.0f), 0.78539818525314331f);    // pi/4 rounded
    EXPECT_TRUE(std::isnan(atanRounded(NAN)));
}

// The rounding of a double-double: a sum exactly halfway between two floats goes the
// way the low part points, and to the even float when the low part is zero; the same
// between subnormals and at the overflow threshold.
TEST(Elementary, RoundingOfTheDoubleDoubleSum) {
    using elementary_detail::roundToFloat;
    struct Case {
        double hi, lo;
        float expected;
    } cases[] = {
        {1.0 + 0x1p-24, 0x1p-80, 1.0f + 0x1p-23f},
        {1.0 + 0x1p-24, -0x1p-80, 1.0f},
        {1.0 + 0x1p-24, 0.0, 1.0f},
        {1.0 + 3 * 0x1p-24, 0.0, 1.0f + 0x1p-22f},
        {-(1.0 + 0x1p-24), -0x1p-80, -(1.0f + 0x1p-23f)},
        {0x1p-150, 0x1p-200, 0x1p-149f},
        {0x1p-150, -0x1p-200, 0.0f},
        {3 * 0x1p-150, 0.0, 0x1p-148f},
        {0x1p128 - 0x1p103, -0x1p60, 3.40282347e38f},
        {0x1p128 - 0x1p103, 0x1p60, INFINITY},
        {1.5 + 0x1p-40, -0x1p-93, 1.5f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits(roundToFloat(c.hi, c.lo)), bits(c.expected)) << std::hexfloat << c.hi << " " << c.lo;
    }
}

TEST(Elementary, SweepOfEveryRangeAgainstMpfr) {
    sweep(kExp2, 0x00000000u, 0x42FFFFFFu, kSweepStride);                       // [0, 128)
    sweep(kExp2, 0x80000000u, 0xC315FFFFu, kSweepStride);                       // (-150, -0]
    sweep(kLog2, 0x00000001u, 0x7F7FFFFFu, kSweepStride);                       // every positive float
    sweep(kAtan, 0x00000001u, 0x7F7FFFFFu, kSweepStride);
    sweep(kAtan, 0x80000001u, 0xFF7FFFFFu, 7 * kSweepStride);
    sweep(kSin, 0x00000001u, 0x4BFFFFFFu, kSweepStride);                        // (0, 2^25)
    sweep(kSin, 0x80000001u, 0xCBFFFFFFu, 7 * kSweepStride);
    sweep(kCos, 0x00000000u, 0x4BFFFFFFu, kSweepStride);
    sweep(kCos, 0x80000001u, 0xCBFFFFFFu, 7 * kSweepStride);
}

// Arguments whose double-double result lies closest to the middle between two floats,
// found by the exhaustive audit: the hardest cases for the rounding.
TEST(Elementary, HardestCasesAgainstMpfr) {
    struct Case {
        const Function* f;
        uint32_t argument;
    } cases[] = {
        {&kExp2, 0xB52D1F9Au}, {&kExp2, 0xBCF3A937u}, {&kAtan, 0x3D8D6B23u},
        {&kSin, 0x4371ADE3u},  {&kSin, 0x46199998u},  {&kCos, 0x39800000u},
        {&kCos, 0x3C107FE6u},
    };
    Mpfr mp;
    for (const Case& c : cases) {
        const float x = std::bit_cast<float>(c.argument);
        EXPECT_EQ(bits(c.f->ours(x)), bits(mp.rounded(c.f->reference, x))) << c.f->name << std::hexfloat << " " << x;
    }
}

TEST(Elementary, OddAndEvenSymmetry) {
    for (uint32_t b = 1; b < 0x4C000000u; b += 7 * kSweepStride + 1) {
        const float x = std::bit_cast<float>(b);
        ASSERT_EQ(bits(sinRounded(-x)), bits(-sinRounded(x))) << std::hexfloat << x;
        ASSERT_EQ(bits(cosRounded(-x)), bits(cosRounded(x))) << std::hexfloat << x;
        ASSERT_EQ(bits(atanRounded(-x)), bits(-atanRounded(x))) << std::hexfloat << x;
    }
}

// Every exponent the units pass to 2^x lies in [-16, 16.5]: the oscillator's pitch in
// octaves reaches -15.71 and 16.29, the curves, envelopes, drive and compressor stay
// within [-16, 7]. Half the range per test, so that ctest can run them side by side.
TEST(ElementaryOnEngineArguments, Exp2NegativeHalf) {
    AgainstLibc(kExp2).checkRange(-0.0f, -16.0f, kDomainStride);
}
TEST(ElementaryOnEngineArguments, Exp2PositiveHalf) {
    AgainstLibc(kExp2).checkRange(0.0f, 16.5f, kDomainStride);
}

// log2 only ever sees the reverb's six base constants (powXY).
TEST(ElementaryOnEngineArguments, Log2) {
    const std::vector<float> constants = {0.96638459f,  0.958186388f, 0.953783929f,
                                          0.950933158f, 0.994260073f, 0.998044729f};
    AgainstLibc check(kLog2);
    for (float x : constants) {
        check.check(x);
    }
}

// atan sees the distortion's gain 2^((drive - 32) / 16), drive in [0, 128].
TEST(ElementaryOnEngineArguments, Atan) {
    AgainstLibc(kAtan).checkRange(0.25f, 64.0f, kDomainStride);
}

// sin and cos see 2 pi 150 / fs for the sample rates whose block fits 280 frames.
TEST(ElementaryOnEngineArguments, SinAndCosOfTheRateConstants) {
    std::vector<float> thetas;
    for (int32_t fs = 1; fs <= 96600; ++fs) {
        thetas.push_back(1.0f / static_cast<float>(fs) * kTwoPi * 150.0f);
    }
    {
        AgainstLibc sin(kSin), cos(kCos);
        for (float theta : thetas) {
            sin.check(theta);
            cos.check(theta);
        }
    }
    EXPECT_EQ(sinRounded(thetas[44099]), 0.021369751542806625f);
    EXPECT_EQ(cosRounded(thetas[44099]), 0.9997716546058655f);
}

// The LFO's rate step: the integer nearest to 2^(10 (rate/128 - 1)) * 2^30, with the
// exact values the sound is tuned to, and saturation to the top bit.
TEST(ElementaryOnEngineArguments, NearestIntegerOfExp2) {
    auto step = [](float rate) {
        return nearestIntegerExp2(10.0 * (static_cast<double>(rate * 0.0078125f) - 1.0), 30);
    };
    EXPECT_EQ(step(0.0f), 1u << 20);
    EXPECT_EQ(step(64.0f), 1u << 25);
    EXPECT_EQ(step(120.0f), 696235434u);
    EXPECT_EQ(step(127.0f), 1017142735u);
    EXPECT_EQ(step(128.0f), 1u << 30);
    EXPECT_EQ(nearestIntegerExp2(1.0, 30), 0x80000000u); // 2^31 saturates
    EXPECT_EQ(nearestIntegerExp2(NAN, 30), 0x80000000u);
    EXPECT_EQ(nearestIntegerExp2(-1.0, 0), 0u);  // 0.5: ties to even
    EXPECT_EQ(nearestIntegerExp2(0.0, 0), 1u);
    EXPECT_EQ(nearestIntegerExp2(0.5, 1), 3u); // 2 sqrt 2 = 2.83
    EXPECT_EQ(nearestIntegerExp2(-40.0, 0), 0u);
    Mpfr mp;
    EXPECT_EQ(nearestIntegerExp2(0.9999, 30), mp.nearestExp2(0.9999, 30));
    for (uint32_t b = 0; b <= bits(128.0f); b += 61 * kSweepStride + 1) {
        const double x = 10.0 * (static_cast<double>(std::bit_cast<float>(b) * 0.0078125f) - 1.0);
        ASSERT_EQ(nearestIntegerExp2(x, 30), mp.nearestExp2(x, 30)) << std::hexfloat << x;
    }
    for (int rate = 0; rate <= 128; ++rate) {
        const double x = 10.0 * (static_cast<double>(static_cast<float>(rate) * 0.0078125f) - 1.0);
        EXPECT_EQ(nearestIntegerExp2(x, 30), mp.nearestExp2(x, 30)) << rate;
    }
}

} // namespace
} // namespace minnow

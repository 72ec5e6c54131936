// Exhaustive audit of the correctly rounded elementary functions: every float
// argument in each function's range, against 200-bit MPFR values, and the count of
// the engine's arguments where the C library rounds differently. Too slow for the
// test suite (several minutes); run it by hand after changing elementary.cpp:
//
//   build/tests/units/elementary_audit            all functions
//   build/tests/units/elementary_audit exp2 lfo   some of them
//
// For each argument the double-double result is tested against the middle between the
// two floats around it. Where it lies farther from that middle than sixteen times the
// largest error of the double-double evaluation measured against MPFR on a sample of
// the range, the rounding is right; the few arguments closer than that are checked
// against MPFR one by one.
#include "synth/units/elementary.h"
#include "synth/units/numerics.h"

#include <mpfr.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace minnow {
namespace {

using elementary_detail::Pair;

// The double-double value of each function as the implementation computes it.
Pair exp2Value(float x) {
    const auto p = elementary_detail::exp2Parts(x);
    const double scale = std::ldexp(1.0, p.exponent);
    const double hi = p.value.hi * scale, lo = p.value.lo * scale;
    const double s = hi + lo;
    return {s, lo - (s - hi)};
}
Pair log2Value(float x) { return elementary_detail::log2Pair(x); }
Pair atanValue(float x) { return elementary_detail::atanPair(x); }
Pair sinValue(float x) { return elementary_detail::sinCosPair(x, false); }
Pair cosValue(float x) { return elementary_detail::sinCosPair(x, true); }

struct Function {
    const char* name;
    float (*rounded)(float);
    Pair (*value)(float);
    int (*mpfrFunction)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    float (*libc)(float);
    uint32_t firstBits, lastBits; // the range of positive or negative arguments audited
};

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
    // The float nearest to f(x).
    float rounded(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), float x) {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        f(y_, x_, MPFR_RNDN);
        return mpfr_get_flt(y_, MPFR_RNDN);
    }
    // |hi + lo - f(x)| / |f(x)|.
    double relativeError(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), float x, Pair p) {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        f(y_, x_, MPFR_RNDN);
        mpfr_t v;
        mpfr_init2(v, 200);
        mpfr_set_d(v, p.hi, MPFR_RNDN);
        mpfr_add_d(v, v, p.lo, MPFR_RNDN);
        mpfr_sub(v, v, y_, MPFR_RNDN);
        mpfr_div(v, v, y_, MPFR_RNDN);
        const double e = std::fabs(mpfr_get_d(v, MPFR_RNDN));
        mpfr_clear(v);
        return e;
    }
    // The integer nearest to 2^x * 2^scale.
    double nearestExp2(double x, int scale) {
        mpfr_set_d(x_, x, MPFR_RNDN);
        mpfr_exp2(y_, x_, MPFR_RNDN);
        mpfr_mul_2si(y_, y_, scale, MPFR_RNDN);
        mpfr_rint(y_, y_, MPFR_RNDN);
        return mpfr_get_d(y_, MPFR_RNDN);
    }

  private:
    mpfr_t x_, y_;
};

float nextToward(float f, double s) {
    uint32_t b = std::bit_cast<uint32_t>(f);
    if ((b & 0x7FFFFFFFu) == 0) {
        return std::bit_cast<float>(s > 0 ? 1u : 0x80000001u);
    }
    const bool away = (s > f) == (f > 0);
    return std::bit_cast<float>(away ? b + 1 : b - 1);
}

// Distance of hi + lo from the nearest midpoint between floats, relative to |hi|.
double midpointDistance(Pair p, float f) {
    const double below = nextToward(f, -INFINITY), above = nextToward(f, INFINITY);
    const double m1 = (static_cast<double>(f) + above) * 0.5;
    const double m2 = (static_cast<double>(f) + below) * 0.5;
    const double d = std::min(std::fabs((p.hi - m1) + p.lo), std::fabs((p.hi - m2) + p.lo));
    return d / std::fabs(p.hi);
}

void auditFunction(const Function& fn, Mpfr& mp) {
    // The evaluation's error, measured on a sample of the range.
    double worst = 0.0;
    for (uint64_t b = fn.firstBits; b <= fn.lastBits; b += 4099) {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(b));
        worst = std::max(worst, mp.relativeError(fn.mpfrFunction, x, fn.value(x)));
    }
    // Certify with sixteen times the measured error as the margin.
    const double margin = std::max(16.0 * worst, 0x1p-58);
    uint64_t count = 0, close = 0, wrong = 0;
    for (uint64_t b = fn.firstBits; b <= fn.lastBits; ++b) {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(b));
        const float ours = fn.rounded(x);
        ++count;
        const Pair p = fn.value(x);
        if (std::isfinite(ours) && p.hi != 0.0 && midpointDistance(p, ours) > margin) {
            continue;
        }
        ++close;
        const float exact = mp.rounded(fn.mpfrFunction, x);
        if (std::bit_cast<uint32_t>(exact) != std::bit_cast<uint32_t>(ours)) {
            ++wrong;
            std::printf("  %s(%a) [0x%08" PRIx32 "]: ours %a, correctly rounded %a\n", fn.name,
                        static_cast<double>(x), static_cast<uint32_t>(b), static_cast<double>(ours),
                        static_cast<double>(exact));
        } else if (close <= 20) {
            std::printf("  close case %s(%a) [0x%08" PRIx32 "] = %a, %.2f bits from a midpoint\n",
                        fn.name, static_cast<double>(x), static_cast<uint32_t>(b),
                        static_cast<double>(ours), -std::log2(midpointDistance(p, ours)));
        }
    }
    std::printf("%s over [%a, %a]: %" PRIu64 " arguments, evaluation error at most 2^%.2f "
                "(sampled), %" PRIu64 " within 2^%.2f of a midpoint checked one by one, %" PRIu64
                " wrong\n",
                fn.name, static_cast<double>(std::bit_cast<float>(fn.firstBits)),
                static_cast<double>(std::bit_cast<float>(fn.lastBits)), count, std::log2(worst), close,
                std::log2(margin), wrong);
    std::fflush(stdout);
}

// Arguments of the engine where the C library's function rounds differently from
// ours; each such difference is checked against MPFR.
void compareWithLibc(const char* what, const Function& fn, const std::vector<float>& arguments,
                     Mpfr& mp) {
    uint64_t differ = 0, oursWrong = 0;
    for (float x : arguments) {
        const float ours = fn.rounded(x);
        const float libc = fn.libc(x);
        if (std::bit_cast<uint32_t>(ours) == std::bit_cast<uint32_t>(libc)) {
            continue;
        }
        ++differ;
        if (std::bit_cast<uint32_t>(mp.rounded(fn.mpfrFunction, x)) != std::bit_cast<uint32_t>(ours)) {
            ++oursWrong;
        }
    }
    std::printf("%s: %zu arguments, C library differs on %" PRIu64 " (ours wrong on %" PRIu64 ")\n",
                what, arguments.size(), differ, oursWrong);
    std::fflush(stdout);
}

std::vector<float> floatsBetween(float lo, float hi) {
    std::vector<float> v;
    for (float x = lo; x <= hi; x = std::nextafter(x, INFINITY)) {
        v.push_back(x);
    }
    return v;
}

bool wanted(const std::vector<std::string>& args, const char* name) {
    if (args.empty()) {
        return true;
    }
    for (const std::string& a : args) {
        if (a == name) {
            return true;
        }
    }
    return false;
}

} // namespace
} // namespace minnow

int main(int argc, char** argv) {
    using namespace minnow;
    const std::vector<std::string> args(argv + 1, argv + argc);
    Mpfr mp;
    const Function exp2Fn{"exp2", exp2Rounded, exp2Value, mpfr_exp2, [](float x) { return std::exp2(x); },
                          0, 0};
    const Function log2Fn{"log2", log2Rounded, log2Value, mpfr_log2, [](float x) { return std::log2(x); },
                          0x00000001u, 0x7F7FFFFFu};
    const Function atanFn{"atan", atanRounded, atanValue, mpfr_atan, [](float x) { return std::atan(x); },
                          0x00000001u, 0x7F7FFFFFu};
    const Function sinFn{"sin", sinRounded, sinValue, mpfr_sin, [](float x) { return std::sin(x); },
                         0x00000001u, 0x4BFFFFFFu};
    const Function cosFn{"cos", cosRounded, cosValue, mpfr_cos, [](float x) { return std::cos(x); },
                         0x00000000u, 0x4BFFFFFFu};

    if (wanted(args, "exp2")) {
        // Arguments with a finite nonzero result: (-150, 128).
        Function positive = exp2Fn, negative = exp2Fn;
        positive.firstBits = 0x00000000u;
        positive.lastBits = std::bit_cast<uint32_t>(std::nextafter(128.0f, 0.0f));
        negative.firstBits = 0x80000001u;
        negative.lastBits = std::bit_cast<uint32_t>(std::nextafter(-150.0f, 0.0f));
        auditFunction(positive, mp);
        auditFunction(negative, mp);
        // Every exponent the units take lies in [-16, 16.5] (the oscillator's pitch,
        // in octaves, reaches -15.71 and 16.29; the curves, envelopes, drive and
        // compressor stay within [-16, 7]).
        compareWithLibc("exp2 on the engine's arguments [-16, 16.5]", exp2Fn, floatsBetween(-16.0f, 16.5f), mp);
    }
    if (wanted(args, "log2")) {
        auditFunction(log2Fn, mp);
        // The reverb's six base constants are the only arguments.
        compareWithLibc("log2 on the engine's arguments (the reverb's base constants)", log2Fn,
                        {0.96638459f, 0.958186388f, 0.953783929f, 0.950933158f, 0.994260073f, 0.998044729f},
                        mp);
    }
    if (wanted(args, "atan")) {
        auditFunction(atanFn, mp);
        // The distortion's gain 2^((drive - 32) / 16) for drive in [0, 128].
        compareWithLibc("atan on the engine's arguments [0.25, 64]", atanFn, floatsBetween(0.25f, 64.0f), mp);
    }
    if (wanted(args, "sin") || wanted(args, "cos")) {
        auditFunction(sinFn, mp);
        auditFunction(cosFn, mp);
        // theta = 2 pi 150 / fs for every sample rate whose block fits 280 frames.
        std::vector<float> thetas;
        for (int32_t fs = 1; fs <= 96600; ++fs) {
            const float inv = 1.0f / static_cast<float>(fs);
            thetas.push_back(inv * kTwoPi * 150.0f);
        }
        compareWithLibc("sin on the engine's arguments (sample rates 1..96,600 Hz)", sinFn, thetas, mp);
        compareWithLibc("cos on the engine's arguments (sample rates 1..96,600 Hz)", cosFn, thetas, mp);
    }
    if (wanted(args, "lfo")) {
        // The LFO's rate step for every float rate in [0, 128].
        uint64_t count = 0, differ = 0, wrong = 0;
        for (uint32_t b = 0; b <= std::bit_cast<uint32_t>(128.0f); ++b) {
            const float rate = std::bit_cast<float>(b);
            const double x = 10.0 * (static_cast<double>(rate * 0.0078125f) - 1.0);
            const uint32_t ours = nearestIntegerExp2(x, 30);
            const double v = std::exp2(x) * 1073741824.0;
            const uint32_t libc = v >= 2147483648.0 ? 0x80000000u
                                                    : static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(v)));
            ++count;
            const bool checkAll = b % 4099 == 0;
            if (ours != libc || checkAll) {
                differ += ours != libc;
                const double exact = mp.nearestExp2(x, 30);
                const uint32_t e = exact >= 2147483648.0 ? 0x80000000u : static_cast<uint32_t>(exact);
                if (e != ours) {
                    ++wrong;
                    std::printf("  rate %a: ours %" PRIu32 ", nearest %" PRIu32 "\n",
                                static_cast<double>(rate), ours, e);
                }
            }
        }
        std::printf("LFO rate step over every float rate in [0, 128]: %" PRIu64
                    " rates, C library differs on %" PRIu64 ", ours wrong on %" PRIu64
                    " (differences and every 4099th rate checked)\n",
                    count, differ, wrong);
    }
    return 0;
}

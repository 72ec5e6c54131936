// The engine's arithmetic mode, applied for the length of one engine call and then
// undone: round to nearest, every floating-point exception masked, sticky flags
// clear on entry, so that results never depend on the caller's settings.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

namespace minnow {

class EngineFloatMode {
  public:
#if defined(__SSE__) || defined(__x86_64__)
    // Single-precision float arithmetic runs on SSE here, so its control register is
    // the whole mode: all exceptions masked (bits 7-12), round to nearest (bits 13-14
    // clear), flags (bits 0-5) clear, and IEEE gradual underflow: neither
    // flush-to-zero (bit 15) nor denormals-are-zero (bit 6), since flushing tiny
    // values changes results (a held note's decaying level would reach 0 and free its
    // voice). Silence stays cheap without it: the reverb clears its own decayed state.
    static constexpr unsigned kEngineCsr = 0x1F80u;

    EngineFloatMode() : saved_(_mm_getcsr()) { _mm_setcsr(kEngineCsr); }
    ~EngineFloatMode() { _mm_setcsr(saved_); }

  private:
    unsigned saved_;
#else
    EngineFloatMode() {
        std::fegetenv(&saved_);
        std::fesetround(FE_TONEAREST);
        std::feclearexcept(FE_ALL_EXCEPT);
    }
    ~EngineFloatMode() { std::fesetenv(&saved_); }

  private:
    std::fenv_t saved_;
#endif

  public:
    EngineFloatMode(const EngineFloatMode&) = delete;
    EngineFloatMode& operator=(const EngineFloatMode&) = delete;
};

} // namespace minnow

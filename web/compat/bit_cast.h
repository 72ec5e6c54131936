// Emscripten 3.1.6 ships libc++ 13, which lacks std::bit_cast; its Clang has the
// builtin the library function is made of. Included ahead of every source of the
// browser's build (web/CMakeLists.txt), so that the code itself is the same as on
// every other platform.
#pragma once

#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From> constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}
} // namespace std
#endif

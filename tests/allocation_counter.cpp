// Counting allocation functions: see allocation_counter.h.
#include "tests/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Either the clang feature test or the predefined GCC macros mark a sanitizer build, and both set
// the same flag, which turns counting off below.
#define MINNOW_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MINNOW_SANITIZED 1
#endif
// The counting versions forward to the GNU C library's own allocator entry points.
#if !defined(__GLIBC__)
#define MINNOW_NO_COUNTING 1
#endif
#if defined(MINNOW_SANITIZED)
#define MINNOW_NO_COUNTING 1
#endif

namespace {

// Any thread that allocates touches these two atomics; note() uses relaxed order because only the
// final total matters, and StopCountingAllocations reads that total with an exchange.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// Adds one only while counting is on. Each replacement below calls it once before forwarding, so a
// call counts as one allocation whatever its size.
[[maybe_unused]] void note() {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

// The sanitizers bring allocators of their own, which these would fight, and other
// C libraries have no such entry points: those builds run the test without counting
// (it then skips).
#if !defined(MINNOW_NO_COUNTING)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);

extern "C" void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
    note();
    return __libc_realloc(p, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
    note();
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : 12; // ENOMEM
}

void* operator new(size_t size) {
    note();
    // A zero-byte request asks for one byte, so each call returns a distinct non-null pointer; a
    // null from the C library becomes bad_alloc.
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// The array forms forward to the single forms, so note() runs once per array allocation, not
// twice.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, std::align_val_t alignment) {
    note();
    if (void* p = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
// Every delete form hands memory back with free, matching the __libc_malloc and __libc_memalign it
// came from; frees are never counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#endif

namespace minnow::test {

bool AllocationCountingAvailable() {
#if defined(MINNOW_NO_COUNTING)
    return false;
#else
    return true;
#endif
}

void StartCountingAllocations() {
    allocations = 0;
    counting = true;
}

// Saves the counting state and turns counting off in one exchange, and the destructor restores it,
// so pauses nest: an inner pause restores off and the outer one restores on.
AllocationCountingPause::AllocationCountingPause() : was_(counting.exchange(false)) {}

AllocationCountingPause::~AllocationCountingPause() { counting = was_; }

long StopCountingAllocations() {
    counting = false;
    // Reads the total and zeroes it in one step.
    return allocations.exchange(0);
}

} // namespace minnow::test

// Every C++ allocation of the module counted, so that a test can show that the
// worklet's rendering allocates nothing: the count must not move while the page
// plays. The C++ code allocates only through operator new; counting costs an
// increment per allocation, so the shipped modules keep it.
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
uint32_t allocations = 0;

void* allocate(std::size_t size) {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Allocations made since the module started.
extern "C" __attribute__((used, visibility("default"))) uint32_t AllocationCount() { return allocations; }

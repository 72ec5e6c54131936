// The ring in memory: spans announced by each side, and copies that keep out of the
// other side's span.
#include "audio/memory_ring.h"

#include <algorithm>
#include <cstring>
#include <sched.h>

namespace minnow {

namespace {

constexpr int kSpinsBeforeYield = 64;

uint64_t pack(uint32_t offset, uint32_t bytes) {
    return static_cast<uint64_t>(offset) << 32 | bytes;
}
uint32_t spanOffset(uint64_t span) { return static_cast<uint32_t>(span >> 32); }
uint32_t spanBytes(uint64_t span) { return static_cast<uint32_t>(span); }

// Whether ring byte `at` lies in `span`, which may run past the ring's end.
bool contains(uint64_t span, uint32_t at) {
    return (at + kRingBytes - spanOffset(span)) % kRingBytes < spanBytes(span);
}

// Two spans on a circle meet exactly when one holds the other's first byte.
bool overlap(uint64_t a, uint64_t b) {
    if (spanBytes(a) == 0 || spanBytes(b) == 0) {
        return false;
    }
    return contains(a, spanOffset(b)) || contains(b, spanOffset(a));
}

} // namespace

void MemoryRing::reset() {
    std::memset(bytes_, 0, sizeof bytes_);
    locked_.store(0, std::memory_order_relaxed);
    copying_.store(0, std::memory_order_relaxed);
    taken_.store(0, std::memory_order_release);
}

DeviceResult MemoryRing::lock(uint32_t offset, uint32_t bytes, RingRegions& regions) {
    if (offset >= kRingBytes || bytes > kRingBytes) {
        return DeviceResult::failed;
    }
    const uint64_t span = pack(offset, bytes);
    locked_.store(span, std::memory_order_seq_cst);
    // Only a feeder that has fallen about a lap behind gets here while the device
    // thread copies the same bytes; the copy is a few kilobytes.
    for (int spins = 1; overlap(copying_.load(std::memory_order_seq_cst), span); ++spins) {
        if (spins % kSpinsBeforeYield == 0) {
            sched_yield();
        }
    }
    regions.first = bytes_ + offset;
    regions.firstBytes = std::min(bytes, kRingBytes - offset);
    regions.second = bytes > regions.firstBytes ? bytes_ : nullptr;
    regions.secondBytes = bytes - regions.firstBytes;
    return DeviceResult::ok;
}

void MemoryRing::unlock() {
    // The release publishes what the feeder wrote to the device thread's next look.
    locked_.store(0, std::memory_order_release);
}

void MemoryRing::take(uint8_t* destination, uint32_t frames) {
    frames = std::min(frames, kRingFrames);
    const uint64_t taken = taken_.load(std::memory_order_relaxed); // written here only
    const uint32_t offset = static_cast<uint32_t>(taken % kRingFrames) * kBytesPerFrame;
    const uint32_t bytes = frames * kBytesPerFrame;
    const uint64_t span = pack(offset, bytes);
    copying_.store(span, std::memory_order_seq_cst);
    const uint64_t locked = locked_.load(std::memory_order_seq_cst);
    if (!overlap(locked, span)) {
        const uint32_t first = std::min(bytes, kRingBytes - offset);
        std::memcpy(destination, bytes_ + offset, first);
        std::memcpy(destination + first, bytes_, bytes - first);
    } else {
        for (uint32_t i = 0; i < bytes; i += kBytesPerFrame) {
            const uint32_t at = (offset + i) % kRingBytes;
            if (contains(locked, at)) {
                std::memset(destination + i, 0, kBytesPerFrame);
            } else {
                std::memcpy(destination + i, bytes_ + at, kBytesPerFrame);
            }
        }
    }
    // Done with the bytes before they count as taken: the feeder may then rewrite them.
    copying_.store(0, std::memory_order_release);
    taken_.store(taken + frames, std::memory_order_release);
}

} // namespace minnow

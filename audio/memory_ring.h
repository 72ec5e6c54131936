// The ring as plain memory, for sound devices that take their audio in pieces
// instead of playing a shared ring themselves: a device thread takes the ring out
// piece by piece, lap after lap, and the feeder refills the spans it has taken.
// The play cursor is what has been taken, so the whole lap is the feeder's margin,
// and neither thread ever touches bytes that the other is using.
#pragma once

#include "audio/ring_device.h"

#include <atomic>
#include <cstdint>

namespace minnow {

class MemoryRing {
  public:
    // Silence throughout, nothing taken. Only while no other thread uses the ring.
    void reset();

    // The feeder's side, behind RingDevice::lock, unlock and playCursor.

    // Regions covering `bytes` from `offset`, held until unlock(). Waits while the
    // device thread is copying any of those bytes, which takes microseconds.
    DeviceResult lock(uint32_t offset, uint32_t bytes, RingRegions& regions);
    void unlock();

    // Frames the device thread has taken since reset(), laps included.
    uint64_t takenFrames() const { return taken_.load(std::memory_order_acquire); }

    // The device thread's side.

    // Copies the next `frames` frames (at most a lap) to `destination` and counts
    // them as taken. Bytes that the feeder holds locked are being rewritten: they
    // go out as silence instead.
    void take(uint8_t* destination, uint32_t frames);

  private:
    alignas(64) uint8_t bytes_[kRingBytes] = {};
    // Spans packed as offset << 32 | byte count; 0 is no span. The feeder announces
    // its lock and the device thread its copy, each before looking at the other's
    // (sequentially consistent), so that at least one of them sees the other.
    std::atomic<uint64_t> locked_{0};
    std::atomic<uint64_t> copying_{0};
    std::atomic<uint64_t> taken_{0};
};

} // namespace minnow

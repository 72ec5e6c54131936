// A ring device whose play cursor the test sets, recording what the audio output
// asks of it. The feeder thread and the test thread may see different cursors, so
// a test can examine GetPlayedBytes without the feeder refilling in between.
#pragma once

#include "audio/ring_device.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace minnow::testing {

struct LockCall {
    uint32_t offset;
    uint32_t bytes;
    bool operator==(const LockCall&) const = default;
};

class FakeRingDevice final : public RingDevice {
  public:
    bool create(void* window) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    bool unlock(const RingRegions& regions) override;
    bool play() override;
    DeviceResult playCursor(uint32_t& offset) override;
    bool restore() override;
    void release() override;

    // Back to a fresh device: cursors 0, every result ok, counts cleared, the ring
    // filled with `fill`.
    void reset(uint8_t fill = 0xA5);

    std::atomic<uint32_t> feederCursor{0};
    std::atomic<uint32_t> queryCursor{0};
    std::atomic<bool> createSucceeds{true};
    std::atomic<bool> playSucceeds{true};
    std::atomic<bool> cursorAlwaysLost{false};

    // Results for the next calls, taken in order; ok once empty.
    void queueCursorResults(std::vector<DeviceResult> results);
    void queueLockResults(std::vector<DeviceResult> results);

    // Calls to playCursor from any thread but the test's.
    uint32_t feederReads() const { return feederReads_.load(); }

    std::vector<LockCall> locks() const;
    std::vector<std::string> events() const; // create, lock, unlock, play, restore, release
    int count(const std::string& event) const;
    bool cursorReadAfterRelease() const { return readAfterRelease_.load(); }

    uint8_t ring[kRingBytes];
    int16_t sampleAt(uint32_t byteOffset) const;

  private:
    void note(const std::string& event);

    mutable std::mutex mutex_;
    std::thread::id testThread_;
    std::deque<DeviceResult> cursorResults_;
    std::deque<DeviceResult> lockResults_;
    std::vector<LockCall> locks_;
    std::vector<std::string> events_;
    std::atomic<uint32_t> feederReads_{0};
    std::atomic<bool> released_{false};
    std::atomic<bool> readAfterRelease_{false};
};

extern FakeRingDevice fakeDevice;

} // namespace minnow::testing

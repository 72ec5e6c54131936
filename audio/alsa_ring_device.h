// The ring device on Linux: our own ring in memory, pushed endlessly to the ALSA
// "default" PCM by a pump thread. Works the same on ALSA hardware and through the
// PulseAudio and PipeWire plugins, which is why it writes with snd_pcm_writei
// instead of looping ALSA's own mmap buffer (the plugins stop or play silence
// there rather than replaying it).
#pragma once

#include "audio/ring_device.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct _snd_pcm; // ALSA's PCM handle

namespace minnow {

class AlsaRingDevice final : public RingDevice {
  public:
    bool create(void* window) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    bool unlock(const RingRegions& regions) override;
    bool play() override;
    DeviceResult playCursor(uint32_t& offset) override;
    bool restore() override;
    void release() override;

    // Frames played since create(), not wrapped at the ring's end: the count that
    // playCursor() reports modulo the ring.
    uint64_t playedFrames();

    // Frames handed to ALSA since create().
    uint64_t pushedFrames() const { return timing_.pushed.load(std::memory_order_relaxed); }

    // True while an ALSA PCM is open; false after the sound server went away, until
    // the pump has opened the device again.
    bool connected() const { return connected_.load(std::memory_order_relaxed); }

  private:
    // What the pump last learned about the stream, published to readers with a
    // sequence count (odd while being written) so that no side ever waits.
    struct Timing {
        std::atomic<uint32_t> sequence{0};
        std::atomic<uint64_t> played{0};  // frames played at `time`
        std::atomic<uint64_t> pushed{0};  // frames pushed at `time`
        std::atomic<int64_t> time{0};     // monotonic nanoseconds
        std::atomic<bool> running{false}; // whether the device is consuming frames
    };

    static void* pumpMain(void* self);
    void pump();
    bool openPcm();
    void closePcm();
    bool pushAvailable(uint64_t& frames);
    void publish(uint64_t played, bool running);
    bool waitWhileLost();

    _snd_pcm* pcm_ = nullptr; // owned by the pump thread while it runs
    alignas(64) uint8_t ring_[kRingBytes] = {};
    uint32_t pushOffset_ = 0; // frame in the ring that is pushed next
    uint64_t pushed_ = 0;     // pump thread only
    int fruitlessRounds_ = 0; // pump thread only
    pthread_t thread_{};
    bool threadStarted_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint32_t> commits_{0};  // publishes the feeder's ring writes to the pump
    std::atomic<uint64_t> reported_{0}; // the highest cursor handed out, in frames
    Timing timing_;
};

// The platform's device instance, for tests that drive it directly.
AlsaRingDevice& AlsaDevice();

} // namespace minnow

// The ring device on Windows: a looping DirectSound buffer of the ring's size,
// played in place. Its play cursor is where the device plays; the primary buffer
// is set to the stream format so that the device runs at it.
#pragma once

#include "audio/ring_device.h"

struct IDirectSound;
struct IDirectSoundBuffer;

namespace minnow {

class DirectSoundRingDevice final : public RingDevice {
  public:
    // The default device, the primary buffer at the stream format (a refused format
    // is tolerated) and the stream buffer, not yet playing. `window` owns the
    // device; without one, the desktop window stands in.
    bool create(void* window) override;
    // Two regions when the span wraps; the whole ring at offset 0.
    DeviceResult lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    bool unlock(const RingRegions& regions) override;
    bool play() override;
    DeviceResult playCursor(uint32_t& offset) override;
    bool restore() override;
    // Releases the stream buffer, the primary buffer and the device, in this order,
    // each only if present. Safe to call twice. Unlike the ring device's promise,
    // DirectSound's release can wait as long as a hung sound server does (Wine's
    // PulseAudio driver waits for it); the player does not wait for it when it ends
    // (app/player_console_win32.cpp).
    void release() override;

    // Whether the device took the stream format for its primary buffer.
    bool primaryFormatSet() const { return primaryFormatSet_; }

  private:
    IDirectSound* device_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    IDirectSoundBuffer* stream_ = nullptr;
    bool primaryFormatSet_ = false;
};

// The platform's device instance, for tests that drive it directly.
DirectSoundRingDevice& DirectSoundDevice();

} // namespace minnow

// The sound device as the audio output sees it: one looping ring of 16-bit stereo
// PCM at 44,100 frames per second that plays endlessly once started, and a readable
// play position. Each platform supplies one implementation; the audio output's
// logic above it stays the same everywhere.
#pragma once

#include <cstdint>

#include "player/timing.h"

namespace minnow {

// The ring: 32,768 stereo frames of two signed 16-bit samples, left first.
inline constexpr uint32_t kRingBytes = 131072;
inline constexpr uint32_t kBytesPerFrame = 4;
inline constexpr uint32_t kRingFrames = kRingBytes / kBytesPerFrame;
inline constexpr uint32_t kChannels = 2;

enum class DeviceResult {
    ok,
    lost,   // the ring's memory is gone; restore() makes it usable again
    failed, // any other failure
};

// Writable parts of the ring covering one requested span: `second` is used only
// when the span runs past the end of the ring and continues at offset 0.
struct RingRegions {
    uint8_t* first = nullptr;
    uint32_t firstBytes = 0;
    uint8_t* second = nullptr;
    uint32_t secondBytes = 0;
};

class RingDevice {
  public:
    // Opens the default output device and creates the ring in the stream format, not
    // yet playing. `window` is an owner handle for devices that want one. On failure
    // everything it created is released again. A device may also succeed without a
    // sound device present yet and look for one itself; its cursor stands still
    // until it has found one.
    virtual bool create(void* window) = 0;

    // Regions covering `bytes` of the ring from `offset`; bytes == kRingBytes at
    // offset 0 is the whole ring.
    virtual DeviceResult lock(uint32_t offset, uint32_t bytes, RingRegions& regions) = 0;

    // Commits the regions of the last lock.
    virtual bool unlock(const RingRegions& regions) = 0;

    // Starts endless looping playback of the ring from offset 0.
    virtual bool play() = 0;

    // The byte offset in the ring up to which the device has taken the ring's data
    // for playing: the lap behind it may be rewritten, and what is written there
    // plays when the device comes round again, so that the whole ring is the
    // feeder's margin. A device that plays the ring in place reports where it plays.
    // Moves forward only and keeps moving (replaying the ring) however long nobody
    // refills it, while the device plays.
    virtual DeviceResult playCursor(uint32_t& offset) = 0;

    // Makes a lost ring usable again.
    virtual bool restore() = 0;

    // Whether a sound device is there to play the ring: a device that looks for one
    // by itself (see create) says no until it has found one, and while it has lost
    // it again. Any thread may ask.
    virtual bool connected() const { return true; }

    // Ends playback and releases everything create() made. Only called after a
    // successful create(). Returns promptly even if the sound system hangs.
    virtual void release() = 0;

  protected:
    ~RingDevice() = default;
};

// This platform's device: a single static instance.
RingDevice& PlatformRingDevice();

} // namespace minnow

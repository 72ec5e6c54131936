// The ring device on Linux: our own ring in memory, pushed endlessly to the ALSA
// "default" PCM by a pump thread. Works the same on ALSA hardware and through the
// PulseAudio and PipeWire plugins, which is why it writes with snd_pcm_writei
// instead of looping ALSA's own mmap buffer (the plugins stop or play silence
// there rather than replaying it).
//
// Every ALSA call happens on the pump thread, since a sound server that hangs can
// block any of them (opening, writing, closing) for as long as it hangs: the pump
// opens the PCM itself, and keeps trying every half second from the start until a
// device is there, so a player started before its sound server plays once the
// server appears. Releasing waits only a little for the pump; a pump stuck in the
// sound system is left to finish by itself.
#pragma once

#include "audio/audio_thread.h"
#include "audio/memory_ring.h"
#include "audio/ring_device.h"

#include <atomic>
#include <cstdint>

struct _snd_pcm; // ALSA's PCM handle

namespace minnow {

class AlsaRingDevice final : public RingDevice {
  public:
    // Succeeds without a sound device: the pump looks for one from play() on. Fails
    // only while the pump of an earlier run is still stuck in the sound system.
    bool create(void* window) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, RingRegions& regions) override;
    bool unlock(const RingRegions& regions) override;
    bool play() override;
    // Where the pump has taken the ring up to: what lies behind it may be rewritten.
    DeviceResult playCursor(uint32_t& offset) override;
    bool restore() override;
    // Returns within about half a second whatever the sound system does.
    void release() override;

    // Frames taken out of the ring since create(), laps included: the play cursor.
    uint64_t takenFrames() const { return ring_.takenFrames(); }

    // Frames handed to ALSA since create(); at most one piece behind takenFrames().
    uint64_t pushedFrames() const { return pushed_.load(std::memory_order_relaxed); }

    // True while an ALSA PCM is open: false before the first device was found and
    // after the sound server went away, until the pump has opened one again.
    bool connected() const override { return connected_.load(std::memory_order_relaxed); }

    // True while a pump left behind by release() is still stuck in the sound system.
    bool pumpLeftBehind();

    // Called on the pump thread after every round of writes, with the PCM and
    // pushedFrames(): a program that wants to know how much of what was pushed ALSA
    // and the sound server still hold asks the PCM there, on the one thread that
    // calls ALSA (the embedding library does). None by default; set it before
    // play() starts the pump.
    using WriteObserver = void (*)(_snd_pcm* pcm, uint64_t pushed);
    void observeWrites(WriteObserver observer) { observer_ = observer; }

  private:
    static void* pumpMain(void* self);
    void pump();
    bool openPcm();
    void closePcm();
    bool pushAvailable(uint64_t& frames);
    bool pauseBeforeRetry();
    bool joinPump(int patienceMs);

    MemoryRing ring_;
    // The pump thread's own: the PCM, and the piece taken from the ring that ALSA
    // has not accepted yet.
    _snd_pcm* pcm_ = nullptr;
    static constexpr uint32_t kPieceFrames = 2048; // divides the ring
    alignas(64) uint8_t piece_[kPieceFrames * kBytesPerFrame] = {};
    uint32_t pieceAt_ = 0;     // frames of the piece already written
    uint32_t pieceFrames_ = 0; // frames of the piece still to write
    int fruitlessRounds_ = 0;
    uint32_t periodFrames_ = 0; // as the open PCM granted it

    AudioThread thread_;
    bool threadStarted_ = false; // until joined: also while left behind
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> pushed_{0};
    WriteObserver observer_ = nullptr;
};

// The platform's device instance, for tests that drive it directly.
AlsaRingDevice& AlsaDevice();

} // namespace minnow

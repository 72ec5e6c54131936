// The frames not yet heard, per platform.
#include "embed/heard_frames.h"

#ifdef _WIN32

namespace minnow {

// DirectSound's play cursor is where it plays.
void WatchHeardFrames() {}
uint32_t FramesNotYetHeard() { return 0; }

} // namespace minnow

#else

#include "audio/alsa_ring_device.h"
#include "player/timing.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <atomic>
#include <climits>
#include <ctime>

namespace minnow {

namespace {

// The monotonic clock, in frames.
int64_t clockFrames() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kSampleRate +
           static_cast<int64_t>(now.tv_nsec) * kSampleRate / 1000000000;
}

// The frames the device had pushed to ALSA and that were heard, less the clock in
// frames, when ALSA's delay was last asked: with the clock now, the frames heard
// now. The server plays at the sample rate, so between two asks (a period, about
// 93 ms) the estimate runs on with the clock; it never passes what was pushed.
constexpr int64_t kNothingHeard = INT64_MIN / 4;
std::atomic<int64_t> heardOrigin{kNothingHeard};

// The pump thread, after each round of writes: the one thread that calls ALSA.
void noteDelay(snd_pcm_t* pcm, uint64_t pushed) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) == 0) {
        heardOrigin.store(static_cast<int64_t>(pushed) - delay - clockFrames(),
                          std::memory_order_relaxed);
    }
}

} // namespace

void WatchHeardFrames() {
    heardOrigin.store(kNothingHeard, std::memory_order_relaxed);
    // Once, before the first pump starts: a pump left behind by an earlier close
    // may still run when the device opens again.
    static const bool watching = (AlsaDevice().observeWrites(noteDelay), true);
    static_cast<void>(watching);
}

// The piece the pump has in hand, and what ALSA and the sound server hold.
uint32_t FramesNotYetHeard() {
    // Pushed first: taken, read after, is never below it.
    const AlsaRingDevice& device = AlsaDevice();
    const auto pushed = static_cast<int64_t>(device.pushedFrames());
    const uint64_t taken = device.takenFrames();
    const int64_t heard =
        std::clamp<int64_t>(heardOrigin.load(std::memory_order_relaxed) + clockFrames(), 0, pushed);
    return static_cast<uint32_t>(std::min<uint64_t>(taken - static_cast<uint64_t>(heard), UINT32_MAX));
}

} // namespace minnow

#endif

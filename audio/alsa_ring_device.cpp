// The Linux ring device. A pump thread keeps ALSA's buffer (about 186 ms) topped up
// from our ring, lap after lap, whether or not the feeder has refilled it; the
// play cursor is the count of frames pushed minus the device's delay.
#include "audio/alsa_ring_device.h"

#include "audio/audio_thread.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sched.h>

namespace minnow {

namespace {

constexpr snd_pcm_uframes_t kPeriodFrames = 1024;
constexpr snd_pcm_uframes_t kBufferFrames = 8192;
constexpr uint32_t kChunkFrames = 1024; // frames per write; divides the ring
constexpr int kChunksPerWake = 16;      // bounds one round of writes
constexpr int kWaitMs = 100;            // the pump looks at its stop flag this often
constexpr int kReopenIntervalMs = 500;  // how often to look for a lost device again
constexpr int kSleepSliceMs = 20;
constexpr int kFruitlessPauseMs = 5;                // after a wake that pushed nothing
constexpr int kFruitlessRoundsAllowed = 100;        // about half a second of them
constexpr int64_t kMaxExtrapolationNs = 1000000000; // a stuck pump stops the clock
constexpr int kReadsBeforeYield = 64;

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepMs(int ms) {
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// ALSA and its plugins report problems on standard error; a player that cannot
// reach a sound device stays quiet instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool configure(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, kChannels) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, kSampleRate, 0) < 0) {
        return false;
    }
    snd_pcm_uframes_t buffer = kBufferFrames;
    snd_pcm_uframes_t period = kPeriodFrames;
    int direction = 0;
    if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &direction) < 0 ||
        snd_pcm_hw_params(pcm, hw) < 0) {
        return false;
    }
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_hw_params_get_period_size(hw, &period, &direction);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // Start once the buffer is full, which the first round of writes does at once,
    // and wake the pump whenever a period has room.
    return snd_pcm_sw_params_current(pcm, sw) >= 0 &&
           snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer) >= 0 &&
           snd_pcm_sw_params_set_avail_min(pcm, sw, period) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
}

AlsaRingDevice device;

} // namespace

AlsaRingDevice& AlsaDevice() {
    return device;
}

RingDevice& PlatformRingDevice() {
    return device;
}

bool AlsaRingDevice::create(void* /*window: ALSA wants no owner*/) {
    snd_lib_error_set_handler(quietAlsa);
    stop_.store(false, std::memory_order_relaxed);
    pushOffset_ = 0;
    pushed_ = 0;
    fruitlessRounds_ = 0;
    reported_.store(0, std::memory_order_relaxed);
    publish(0, false);
    std::memset(ring_, 0, sizeof ring_);
    if (!openPcm()) {
        return false;
    }
    connected_.store(true, std::memory_order_relaxed);
    return true;
}

bool AlsaRingDevice::openPcm() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        return false;
    }
    if (!configure(pcm)) {
        snd_pcm_close(pcm);
        return false;
    }
    pcm_ = pcm;
    return true;
}

void AlsaRingDevice::closePcm() {
    if (pcm_ != nullptr) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

DeviceResult AlsaRingDevice::lock(uint32_t offset, uint32_t bytes, RingRegions& regions) {
    if (offset >= kRingBytes || bytes > kRingBytes) {
        return DeviceResult::failed;
    }
    regions.first = ring_ + offset;
    regions.firstBytes = std::min(bytes, kRingBytes - offset);
    regions.second = bytes > regions.firstBytes ? ring_ : nullptr;
    regions.secondBytes = bytes - regions.firstBytes;
    return DeviceResult::ok;
}

bool AlsaRingDevice::unlock(const RingRegions&) {
    // The release pairs with the pump's acquire before each write: whatever the
    // feeder put into the ring is complete when the pump next reads it.
    commits_.fetch_add(1, std::memory_order_release);
    return true;
}

bool AlsaRingDevice::play() {
    threadStarted_ = StartAudioThread(thread_, pumpMain, this, kDevicePumpPriority);
    return threadStarted_;
}

bool AlsaRingDevice::restore() {
    return true; // the ring is our own memory: it is never lost
}

void AlsaRingDevice::release() {
    stop_.store(true, std::memory_order_release);
    if (threadStarted_) {
        pthread_join(thread_, nullptr); // the pump looks at stop_ every kWaitMs
        threadStarted_ = false;
    }
    closePcm();
    connected_.store(false, std::memory_order_relaxed);
}

void AlsaRingDevice::publish(uint64_t played, bool running) {
    const uint32_t sequence = timing_.sequence.load(std::memory_order_relaxed);
    timing_.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    timing_.played.store(played, std::memory_order_relaxed);
    timing_.pushed.store(pushed_, std::memory_order_relaxed);
    timing_.time.store(monotonicNs(), std::memory_order_relaxed);
    timing_.running.store(running, std::memory_order_relaxed);
    timing_.sequence.store(sequence + 2, std::memory_order_release);
}

uint64_t AlsaRingDevice::playedFrames() {
    uint64_t played = 0;
    uint64_t pushed = 0;
    int64_t time = 0;
    bool running = false;
    for (int attempt = 1;; ++attempt) {
        const uint32_t before = timing_.sequence.load(std::memory_order_acquire);
        played = timing_.played.load(std::memory_order_relaxed);
        pushed = timing_.pushed.load(std::memory_order_relaxed);
        time = timing_.time.load(std::memory_order_relaxed);
        running = timing_.running.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && timing_.sequence.load(std::memory_order_relaxed) == before) {
            break;
        }
        if (attempt % kReadsBeforeYield == 0) {
            sched_yield(); // the pump was preempted in the middle of an update
        }
    }
    // Between the pump's updates the device plays on at the stream's rate; the
    // estimate never runs past what has been handed to it.
    uint64_t estimate = played;
    if (running) {
        const int64_t elapsed = std::clamp<int64_t>(monotonicNs() - time, 0, kMaxExtrapolationNs);
        estimate += static_cast<uint64_t>(elapsed) * kSampleRate / 1000000000u;
    }
    estimate = std::min(estimate, pushed);
    // Never backwards: to the feeder a step back would look like almost a whole lap
    // played, and it would overwrite audio that has not been heard yet.
    uint64_t highest = reported_.load(std::memory_order_relaxed);
    while (estimate > highest &&
           !reported_.compare_exchange_weak(highest, estimate, std::memory_order_relaxed)) {
    }
    return std::max(estimate, highest);
}

DeviceResult AlsaRingDevice::playCursor(uint32_t& offset) {
    offset = static_cast<uint32_t>(playedFrames() % kRingFrames) * kBytesPerFrame;
    return DeviceResult::ok;
}

void* AlsaRingDevice::pumpMain(void* self) {
    static_cast<AlsaRingDevice*>(self)->pump();
    return nullptr;
}

bool AlsaRingDevice::pushAvailable(uint64_t& frames) {
    commits_.load(std::memory_order_acquire);
    const uint64_t before = pushed_;
    for (int chunk = 0; chunk < kChunksPerWake; ++chunk) {
        const uint32_t count = std::min(kChunkFrames, kRingFrames - pushOffset_);
        const snd_pcm_sframes_t written =
            snd_pcm_writei(pcm_, ring_ + pushOffset_ * kBytesPerFrame, count);
        if (written == -EAGAIN) {
            break; // full: the next wake comes when a period has room
        }
        if (written < 0) {
            if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) {
                return false;
            }
            continue;
        }
        pushed_ += static_cast<uint64_t>(written);
        pushOffset_ = (pushOffset_ + static_cast<uint32_t>(written)) % kRingFrames;
        if (static_cast<uint32_t>(written) < count) {
            break;
        }
    }
    frames = pushed_ - before;
    const bool running = snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0) {
        delay = 0; // an underrun: everything pushed has been played
    }
    const uint64_t queued =
        std::min<uint64_t>(static_cast<uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0)), pushed_);
    publish(pushed_ - queued, running);
    return true;
}

bool AlsaRingDevice::waitWhileLost() {
    for (int waited = 0; waited < kReopenIntervalMs; waited += kSleepSliceMs) {
        if (stop_.load(std::memory_order_acquire)) {
            return false;
        }
        sleepMs(kSleepSliceMs);
    }
    if (openPcm()) {
        connected_.store(true, std::memory_order_relaxed);
    }
    return true;
}

void AlsaRingDevice::pump() {
    while (!stop_.load(std::memory_order_acquire)) {
        if (pcm_ == nullptr) {
            if (!waitWhileLost()) {
                break;
            }
            continue;
        }
        const int ready = snd_pcm_wait(pcm_, kWaitMs);
        bool alive = ready >= 0 || snd_pcm_recover(pcm_, ready, 1) >= 0;
        if (alive && snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
            alive = false;
        }
        uint64_t frames = 0;
        if (alive) {
            alive = pushAvailable(frames);
        }
        // A device that says it is ready, or keeps failing and recovering, yet takes
        // nothing must not keep this thread spinning: pause, and give it up for lost
        // once that has gone on for a while.
        if (alive && ready != 0 && frames == 0) {
            alive = ++fruitlessRounds_ < kFruitlessRoundsAllowed;
            sleepMs(kFruitlessPauseMs);
        } else if (frames > 0) {
            fruitlessRounds_ = 0;
        }
        if (!alive) {
            // The device or the sound server went away. The cursor stops where the
            // sound stopped, so the feeder idles, and the device is looked for again
            // now and then; once it is back the ring plays on from where it was.
            publish(playedFrames(), false);
            fruitlessRounds_ = 0;
            closePcm();
            connected_.store(false, std::memory_order_relaxed);
        }
    }
}

} // namespace minnow

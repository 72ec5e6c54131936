// The Linux ring device. A pump thread keeps ALSA's buffer (about 186 ms) topped up
// from the memory ring, a piece at a time, lap after lap, whether or not the feeder
// has refilled it; the play cursor is the count of frames taken from the ring.
#include "audio/alsa_ring_device.h"

#include "audio/audio_thread.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <ctime>
#include <new>

namespace minnow {

namespace {

// The pump sleeps until a period has room, then writes a period: about 11 wakes a
// second. Each call into the sound server's ALSA plugin costs more than the
// copying, so a wake makes as few calls as it can.
constexpr snd_pcm_uframes_t kPeriodFrames = 4096;
constexpr snd_pcm_uframes_t kBufferFrames = 8192;
constexpr int kPiecesPerWake = 16;     // bounds one round of writes
constexpr int kWaitMs = 100;           // the pump looks at its stop flag this often
constexpr int kRetryIntervalMs = 500;  // how often to look for a device again
constexpr int kSleepSliceMs = 20;      // ... and at the stop flag meanwhile
constexpr int kReleasePatienceMs = 500; // then a pump stuck in the sound system is left
constexpr int kFruitlessPauseMs = 5;         // after a wake that pushed nothing
constexpr int kFruitlessRoundsAllowed = 100; // about half a second of them

void sleepMs(int ms) {
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// ALSA and its plugins report problems on standard error; a player that cannot
// reach a sound device stays quiet instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Sets the stream up; `period` gets the period the device granted.
bool configure(snd_pcm_t* pcm, snd_pcm_uframes_t& period) {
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
    period = kPeriodFrames;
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

// Built at start in zero-filled storage: an object with virtual functions that is
// defined as a plain global is laid out whole in the program file, ring and all.
alignas(AlsaRingDevice) unsigned char deviceStorage[sizeof(AlsaRingDevice)];
AlsaRingDevice& device = *new (deviceStorage) AlsaRingDevice;

} // namespace

AlsaRingDevice& AlsaDevice() {
    return device;
}

RingDevice& PlatformRingDevice() {
    return device;
}

bool AlsaRingDevice::create(void* /*window: ALSA wants no owner*/) {
    if (threadStarted_ && !joinPump(kReleasePatienceMs)) {
        return false; // the pump of the last run still holds the sound system
    }
    snd_lib_error_set_handler(quietAlsa);
    stop_.store(false, std::memory_order_relaxed);
    ring_.reset();
    pcm_ = nullptr;
    pieceAt_ = 0;
    pieceFrames_ = 0;
    fruitlessRounds_ = 0;
    pushed_.store(0, std::memory_order_relaxed);
    connected_.store(false, std::memory_order_relaxed);
    return true;
}

bool AlsaRingDevice::openPcm() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        return false;
    }
    snd_pcm_uframes_t period = 0;
    if (!configure(pcm, period)) {
        snd_pcm_close(pcm);
        return false;
    }
    pcm_ = pcm;
    periodFrames_ = static_cast<uint32_t>(period);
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
    return ring_.lock(offset, bytes, regions);
}

bool AlsaRingDevice::unlock(const RingRegions&) {
    ring_.unlock();
    return true;
}

bool AlsaRingDevice::play() {
    threadStarted_ = StartAudioThread(thread_, pumpMain, this, AudioThreadRole::devicePump);
    return threadStarted_;
}

bool AlsaRingDevice::restore() {
    return true; // the ring is our own memory: it is never lost
}

void AlsaRingDevice::release() {
    stop_.store(true, std::memory_order_release);
    if (threadStarted_) {
        // A pump that does not end in time is blocked in the sound system (a server
        // that is stopped but not gone answers nothing). It closes its PCM and ends
        // by itself once the call returns; the next create() waits for that, and a
        // program that is ending need not.
        joinPump(kReleasePatienceMs);
    }
}

bool AlsaRingDevice::joinPump(int patienceMs) {
    if (TryJoinAudioThread(thread_, patienceMs)) {
        threadStarted_ = false;
    }
    return !threadStarted_;
}

bool AlsaRingDevice::pumpLeftBehind() {
    return threadStarted_ && !joinPump(0);
}

DeviceResult AlsaRingDevice::playCursor(uint32_t& offset) {
    offset = static_cast<uint32_t>(ring_.takenFrames() % kRingFrames) * kBytesPerFrame;
    return DeviceResult::ok;
}

void* AlsaRingDevice::pumpMain(void* self) {
    static_cast<AlsaRingDevice*>(self)->pump();
    return nullptr;
}

// Writes what ALSA has room for, a piece taken from the ring at a time, and stops
// once a period is written: the wake came because a period had room, so asking
// for more would mostly find the buffer full, at the cost of a call. A piece is
// taken only when the last one is gone, so the cursor runs at most one piece ahead
// of what ALSA holds.
bool AlsaRingDevice::pushAvailable(uint64_t& frames) {
    frames = 0;
    for (int round = 0; round < kPiecesPerWake; ++round) {
        if (pieceFrames_ == 0) {
            ring_.take(piece_, kPieceFrames);
            pieceAt_ = 0;
            pieceFrames_ = kPieceFrames;
        }
        const snd_pcm_sframes_t written =
            snd_pcm_writei(pcm_, piece_ + pieceAt_ * kBytesPerFrame, pieceFrames_);
        if (written == -EAGAIN) {
            break; // full: the next wake comes when a period has room
        }
        if (written < 0) {
            if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) {
                return false;
            }
            continue;
        }
        const auto count = static_cast<uint32_t>(written);
        frames += count;
        pieceAt_ += count;
        pieceFrames_ -= count;
        pushed_.fetch_add(count, std::memory_order_relaxed);
        if (pieceFrames_ > 0 || frames >= periodFrames_) {
            break;
        }
    }
    if (observer_ != nullptr) {
        observer_(pcm_, pushed_.load(std::memory_order_relaxed));
    }
    return true;
}

// Sleeps until the next attempt to open a device; false when asked to stop.
bool AlsaRingDevice::pauseBeforeRetry() {
    for (int waited = 0; waited < kRetryIntervalMs; waited += kSleepSliceMs) {
        if (stop_.load(std::memory_order_acquire)) {
            return false;
        }
        sleepMs(kSleepSliceMs);
    }
    return !stop_.load(std::memory_order_acquire);
}

void AlsaRingDevice::pump() {
    bool firstAttempt = true;
    while (!stop_.load(std::memory_order_acquire)) {
        if (pcm_ == nullptr) {
            // No device yet, or it went away. The cursor stays where the sound
            // stopped, so the feeder idles; once a device is found the ring plays on
            // from where it was.
            if (!firstAttempt) {
                if (!pauseBeforeRetry()) {
                    break;
                }
                // ALSA reads its configuration once and keeps it, and what it read
                // can depend on what ran then: the PulseAudio part is loaded only if
                // a server was running. Read it afresh, so that a server that has
                // appeared since is found. Safe: no PCM is open, and no other thread
                // of ours calls ALSA.
                snd_config_update_free_global();
            }
            firstAttempt = false;
            if (openPcm()) {
                connected_.store(true, std::memory_order_relaxed);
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
            fruitlessRounds_ = 0;
            connected_.store(false, std::memory_order_relaxed);
            closePcm();
        }
    }
    connected_.store(false, std::memory_order_relaxed);
    closePcm();
}

} // namespace minnow

// Streaming audio output: a feeder thread keeps the device's looping ring filled one
// lap ahead of the play cursor with audio pulled from the client.
#include "audio/device_output.h"

#include "audio/audio_thread.h"
#include "audio/output_lock.h"
#include "audio/pcm.h"
#include "audio/ring_device.h"
#include "audio/wake_event.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace minnow {

namespace {

constexpr uint32_t kGranule = 32;          // refills follow the cursor in 8-frame steps
constexpr int kWakeTimeoutMs = 43;         // the feeder refills at least this often
constexpr int kCloseWaitMs = 1000;         // how long close waits before waiting on
constexpr int kRestoresPerRefill = 2;      // a ring that stays lost waits for the next wake
constexpr uint32_t kScratchFloats = 65536; // one float per sample of a whole ring
constexpr int32_t kRingLap = static_cast<int32_t>(kRingBytes);
constexpr int32_t kGetPlayedWindow = 32768; // cursor lead over the write position trusted
constexpr int32_t kCatchUpPieceBytes = 8192; // 2,048 frames: rendered in well under their time

struct AudioOutputState {
    RingDevice* device = nullptr; // present between a successful create and release
    AudioCallback callback = nullptr;
    void* context = nullptr;
    std::atomic<float> volumeScale{0.0f};
    std::atomic<bool> exitRequest{false};
    AudioThread thread;
    bool threadStarted = false;
    WakeEvent wake;
    uint32_t playCursor = 0;
    uint32_t writePosition = 0; // always a multiple of kGranule
    bool catchingUp = false;    // the next refill follows a discard
    uint64_t clientBytes = 0;   // handed to the client since open, less what was taken back
    RingRegions regions;
    int32_t bytesWritten = 0; // handed to the ring since open, minus one lap
    int32_t lastPosition = 0;
    uint32_t queryCursor = 0;
    alignas(64) float scratch[kScratchFloats];
};

AudioOutputState output;

// The byte counts are 32-bit and wrap after about three and a half hours of play;
// they are only ever compared over short distances.
int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Little-endian 16-bit samples, whatever the host's byte order.
void convertInto(uint8_t* region, uint32_t bytes, const float* source, float scale) {
    const uint32_t samples = bytes / 2;
    for (uint32_t i = 0; i < samples; ++i) {
        const auto value = static_cast<uint16_t>(FloatToPcm(source[i], scale));
        region[2 * i] = static_cast<uint8_t>(value & 0xFF);
        region[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
}

// Reads the play cursor, restoring a lost ring within the refill's budget.
DeviceResult readCursor(uint32_t& cursor, int& restores) {
    DeviceResult result = output.device->playCursor(cursor);
    while (result == DeviceResult::lost && restores < kRestoresPerRefill) {
        ++restores;
        output.device->restore();
        result = output.device->playCursor(cursor);
    }
    return result;
}

// Hands `bytes` of the ring from the write position to the client and converts its
// audio into them. False when the ring was lost while locking: the span keeps its
// old contents this lap, though the write position and the byte count have moved
// past it.
bool refillSpan(uint32_t bytes) {
    output.bytesWritten = wrappingAdd(output.bytesWritten, static_cast<int32_t>(bytes));
    output.clientBytes += bytes;
    const DeviceResult locked = output.device->lock(output.writePosition, bytes, output.regions);
    output.writePosition = (output.writePosition + bytes) % kRingBytes;
    if (locked == DeviceResult::lost) {
        output.regions = RingRegions{};
        return false;
    }
    if (locked != DeviceResult::ok) {
        output.regions = RingRegions{}; // the client's stream advances all the same
    }
    output.callback(output.context, output.scratch, bytes / 4);
    const float scale = output.volumeScale.load(std::memory_order_relaxed);
    const RingRegions& regions = output.regions;
    if (regions.firstBytes > 0) {
        convertInto(regions.first, regions.firstBytes, output.scratch, scale);
    }
    if (regions.secondBytes > 0) {
        convertInto(regions.second, regions.secondBytes, output.scratch + regions.firstBytes / 2,
                    scale);
    }
    if (locked == DeviceResult::ok) {
        output.device->unlock(regions);
    }
    return true;
}

void refill() {
    output.regions = RingRegions{};
    std::lock_guard<OutputMutex> guard(OutputLock());
    int restores = 0;
    for (;;) {
        uint32_t cursor = 0;
        if (readCursor(cursor, restores) != DeviceResult::ok) {
            return; // tried again at the next wake
        }
        output.playCursor = cursor;
        const uint32_t target = cursor & ~(kGranule - 1);
        int32_t amount = static_cast<int32_t>(target) - static_cast<int32_t>(output.writePosition);
        if (amount == 0) {
            return;
        }
        if (amount < 0) {
            amount += kRingLap;
        }
        // Right after a discard the span starts just ahead of the cursor: it is
        // written in pieces, each locked only while it is rendered, so that the
        // device, taking the ring at its cursor, never meets a piece still being
        // written however slowly the client renders. Otherwise the whole span goes
        // to the client in one call.
        const auto piece = static_cast<uint32_t>(
            output.catchingUp ? std::min(amount, kCatchUpPieceBytes) : amount);
        output.catchingUp = false;
        bool lost = false;
        for (auto left = static_cast<uint32_t>(amount); left > 0 && !lost;) {
            const uint32_t bytes = std::min(left, piece);
            left -= bytes;
            lost = !refillSpan(bytes);
            if (lost) {
                // The rest of the span keeps its old contents this lap too, though
                // it counts as written, as the lost piece does.
                output.bytesWritten =
                    wrappingAdd(output.bytesWritten, static_cast<int32_t>(left));
                output.clientBytes += left;
                output.writePosition = target;
            }
        }
        if (!lost) {
            return;
        }
        if (restores >= kRestoresPerRefill) {
            return;
        }
        ++restores;
        output.device->restore(); // and the cursor is read afresh
    }
}

void* feederMain(void*) {
    while (!output.exitRequest.load(std::memory_order_acquire)) {
        output.wake.wait(kWakeTimeoutMs);
        refill();
    }
    return nullptr;
}

void resetState(AudioCallback callback, void* context) {
    output.device = nullptr;
    output.callback = callback;
    output.context = context;
    output.volumeScale.store(0.0f, std::memory_order_relaxed);
    output.exitRequest.store(false, std::memory_order_relaxed);
    output.thread = AudioThread{};
    output.threadStarted = false;
    output.playCursor = 0;
    output.writePosition = 0;
    output.catchingUp = false;
    output.clientBytes = 0;
    output.regions = RingRegions{};
    output.bytesWritten = 0;
    output.lastPosition = 0;
    output.queryCursor = 0;
    std::memset(output.scratch, 0, sizeof output.scratch);
}

bool fillRingWithSilence() {
    RingRegions whole;
    if (output.device->lock(0, kRingBytes, whole) != DeviceResult::ok) {
        return false;
    }
    if (whole.firstBytes > 0) {
        std::memset(whole.first, 0, whole.firstBytes);
    }
    if (whole.secondBytes > 0) {
        std::memset(whole.second, 0, whole.secondBytes);
    }
    return output.device->unlock(whole);
}

} // namespace

bool OpenDeviceOutput(AudioCallback callback, void* context, void* window) {
    if (output.threadStarted || output.device != nullptr) {
        CloseDeviceOutput(); // never zero the state under a running feeder
    }
    resetState(callback, context);
    RingDevice& device = PlatformRingDevice();
    if (!device.create(window)) {
        CloseDeviceOutput();
        return false;
    }
    output.device = &device;
    if (!fillRingWithSilence()) {
        CloseDeviceOutput();
        return false;
    }
    output.bytesWritten = -kRingLap;
    output.lastPosition = -kRingLap;
    output.wake.open();
    if (!device.play()) {
        CloseDeviceOutput();
        return false;
    }
    output.volumeScale.store(kFullScale, std::memory_order_relaxed);
    output.threadStarted = StartAudioThread(output.thread, feederMain, nullptr,
                                            AudioThreadRole::feeder);
    return true;
}

void CloseDeviceOutput() {
    output.exitRequest.store(true, std::memory_order_release);
    if (output.threadStarted) {
        JoinAudioThread(output.thread, kCloseWaitMs);
        output.threadStarted = false;
    }
    output.wake.close();
    if (output.device != nullptr) {
        RingDevice* device = output.device;
        output.device = nullptr;
        device->release();
    }
}

void SetDeviceOutputVolume(float volume) {
    output.volumeScale.store(volume * kFullScale, std::memory_order_relaxed);
}

int32_t GetDevicePlayedBytes() {
    std::lock_guard<OutputMutex> guard(OutputLock());
    if (output.device == nullptr ||
        output.device->playCursor(output.queryCursor) != DeviceResult::ok) {
        return output.lastPosition;
    }
    int32_t d =
        static_cast<int32_t>(output.queryCursor) - static_cast<int32_t>(output.writePosition);
    if (d < 0) {
        d += kRingLap;
    }
    if (d < kGetPlayedWindow) {
        output.lastPosition = wrappingAdd(output.bytesWritten, d);
    }
    return output.lastPosition;
}

void WakeDeviceFeeder() {
    output.wake.signal();
}

bool DeviceOutputConnected() {
    RingDevice* device = output.device;
    return device != nullptr && device->connected();
}

// What the ring holds for playing runs from the cursor to the write position, a
// whole lap when the two meet (as they do right after a refill). Taking back the
// part beyond `keepFrames` moves the write position back to there; the stream the
// client sees is rewound by the client frames in that part (the lap of silence
// written at open is not the client's), so that GetPlayedBytes keeps counting the
// client's frames as they are heard.
uint32_t DiscardQueuedAudio(uint32_t keepFrames) {
    uint32_t cursor = 0;
    if (output.device == nullptr || output.device->playCursor(cursor) != DeviceResult::ok) {
        return 0;
    }
    cursor &= ~(kGranule - 1);
    const uint32_t keep = std::min(keepFrames * kBytesPerFrame, kRingBytes) & ~(kGranule - 1);
    uint32_t queued = (output.writePosition + kRingBytes - cursor) % kRingBytes;
    if (queued == 0) {
        queued = kRingBytes;
    }
    if (queued <= keep) {
        return 0;
    }
    const uint32_t taken = queued - keep;
    // The client's bytes are the newest ones; whatever lies before them is silence.
    const auto takenBack = static_cast<uint32_t>(std::min<uint64_t>(output.clientBytes, taken));
    output.clientBytes -= takenBack;
    output.writePosition = (cursor + keep) % kRingBytes;
    output.bytesWritten = wrappingAdd(output.bytesWritten, -static_cast<int32_t>(takenBack));
    output.catchingUp = true;
    return takenBack / kBytesPerFrame;
}

} // namespace minnow

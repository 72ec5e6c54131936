// The Windows ring device on DirectSound.
#include "audio/directsound_ring_device.h"

#include <windows.h>
// After windows.h:
#include <mmsystem.h>
#include <dsound.h>

namespace minnow {

namespace {

// The one static instance that both DirectSoundDevice and PlatformRingDevice return, so tests and
// the audio output drive the same buffers.
DirectSoundRingDevice device;

// 16-bit stereo PCM at 44,100 frames per second.
WAVEFORMATEX streamFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kChannels;
    format.nSamplesPerSec = kSampleRate;
    // For example, 44,100 frames x 4 bytes gives 176,400 bytes per second.
    format.nAvgBytesPerSec = kSampleRate * kBytesPerFrame;
    format.nBlockAlign = kBytesPerFrame;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// The original buffer description, which every DirectSound version accepts.
DSBUFFERDESC1 bufferDescription(DWORD flags, DWORD bytes, WAVEFORMATEX* format) {
    DSBUFFERDESC1 description{};
    description.dwSize = sizeof description;
    description.dwFlags = flags;
    description.dwBufferBytes = bytes;
    description.lpwfxFormat = format;
    return description;
}

// DSERR_BUFFERLOST gets its own result because restore() can recover from it. Any other failure
// code maps to failed, and any success code, not only DS_OK, maps to ok.
DeviceResult resultOf(HRESULT result) {
    if (result == DSERR_BUFFERLOST) {
        return DeviceResult::lost;
    }
    return SUCCEEDED(result) ? DeviceResult::ok : DeviceResult::failed;
}

template <typename Interface>
void releaseOnce(Interface*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

} // namespace

DirectSoundRingDevice& DirectSoundDevice() {
    return device;
}

RingDevice& PlatformRingDevice() {
    return device;
}

bool DirectSoundRingDevice::create(void* window) {
    // Freeing first means a repeated create() does not keep the earlier device and buffers alive.
    release();
    primaryFormatSet_ = false;
    // Windows wants an owner window; a console program may have none in the
    // foreground, and the desktop's serves as well.
    HWND owner = window != nullptr ? static_cast<HWND>(window) : GetDesktopWindow();
    if (FAILED(DirectSoundCreate(nullptr, &device_, nullptr))) {
        // Clearing the pointer means release() later sees no device to Release.
        device_ = nullptr;
        return false;
    }
    WAVEFORMATEX format = streamFormat();
    // The primary buffer is described with no size and no format; its format is set afterwards
    // through SetFormat.
    DSBUFFERDESC1 primary = bufferDescription(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
    DSBUFFERDESC1 stream = bufferDescription(
        DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS, kRingBytes, &format);
    // The chain stops at the first failure, and release() then frees whichever of the device and
    // buffers were already made.
    if (FAILED(device_->SetCooperativeLevel(owner, DSSCL_PRIORITY)) ||
        FAILED(device_->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&primary), &primary_,
                                          nullptr)) ||
        FAILED(device_->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&stream), &stream_,
                                          nullptr))) {
        release();
        return false;
    }
    // The device mixes to its own format if it refuses ours; playback goes on.
    primaryFormatSet_ = SUCCEEDED(primary_->SetFormat(&format));
    return true;
}

DeviceResult DirectSoundRingDevice::lock(uint32_t offset, uint32_t bytes, RingRegions& regions) {
    void* first = nullptr;
    DWORD firstBytes = 0;
    void* second = nullptr;
    DWORD secondBytes = 0;
    // With DSBLOCK_ENTIREBUFFER, DirectSound locks the whole buffer and ignores the byte count.
    const DWORD flags = offset == 0 && bytes == kRingBytes ? DSBLOCK_ENTIREBUFFER : 0;
    const DeviceResult result =
        resultOf(stream_->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, flags));
    if (result != DeviceResult::ok) {
        // Clearing the regions on failure leaves the caller no stale pointers to write through or
        // unlock.
        regions = RingRegions{};
        return result;
    }
    regions.first = static_cast<uint8_t*>(first);
    // A null region reports zero bytes whatever count DirectSound left. A span that does not wrap
    // has a null second region with 0 bytes.
    regions.firstBytes = first != nullptr ? firstBytes : 0;
    regions.second = static_cast<uint8_t*>(second);
    regions.secondBytes = second != nullptr ? secondBytes : 0;
    return DeviceResult::ok;
}

bool DirectSoundRingDevice::unlock(const RingRegions& regions) {
    return SUCCEEDED(stream_->Unlock(regions.first, regions.firstBytes, regions.second,
                                     regions.secondBytes));
}

bool DirectSoundRingDevice::play() {
    // DSBPLAY_LOOPING makes the buffer wrap back to offset 0 endlessly. The zeros are the reserved
    // argument and the priority.
    return SUCCEEDED(stream_->Play(0, 0, DSBPLAY_LOOPING));
}

DeviceResult DirectSoundRingDevice::playCursor(uint32_t& offset) {
    DWORD playing = 0;
    const DeviceResult result = resultOf(stream_->GetCurrentPosition(&playing, nullptr));
    if (result != DeviceResult::ok) {
        return result;
    }
    // A position of 131,072 or more cannot be an offset in the ring.
    if (playing >= kRingBytes) {
        return DeviceResult::failed; // not a place in the ring
    }
    offset = playing;
    return DeviceResult::ok;
}

bool DirectSoundRingDevice::restore() {
    return SUCCEEDED(stream_->Restore());
}

void DirectSoundRingDevice::release() {
    // The buffers are released before the device that made them.
    releaseOnce(stream_);
    releaseOnce(primary_);
    releaseOnce(device_);
}

} // namespace minnow

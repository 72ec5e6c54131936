// Streaming audio output: a looping ring of 16-bit stereo PCM at 44,100 Hz kept
// filled by a feeder thread that pulls interleaved float frames from a client.
#pragma once

#include <cstdint>

namespace minnow {

// The client: writes 2 x frames interleaved floats (left first) to destination.
// Called on the feeder thread with the output's lock held; frames is a multiple of 8.
using AudioCallback = void (*)(void* context, float* destination, uint32_t frames);

// Opens the default sound device and starts the feeder thread. `window` is an
// opaque owner handle for devices that want one (may be null). Returns false, with
// everything released again, when the device cannot be opened. The Linux device
// opens without a sound server and plays once one appears.
bool OpenAudioOutput(AudioCallback callback, void* context, void* window);

// Stops the feeder thread and releases the device, within about half a second even
// if the sound system hangs. Safe to call twice, or after a failed open.
void CloseAudioOutput();

// Sets the factor from float samples to 16-bit units: volume x 32,768.
void SetOutputVolume(float volume);

// Stream bytes (4 per frame) the device has taken for playing since open; negative
// while the silence written at open is still playing.
int32_t GetPlayedBytes();

// Makes the feeder thread refill at once instead of at its next timeout.
void WakeFeeder();

// Runs work(context) on the calling thread while holding the output's lock, so that
// it never overlaps a refill and with it a callback: the client's state may be
// changed in it from any thread. Works whether or not the output is open. Never
// call it from the callback, which already runs under the lock.
void RunWithOutputLocked(void (*work)(void* context), void* context);

} // namespace minnow

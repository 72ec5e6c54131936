// The audio output on the sound device: the feeder thread and the looping ring
// behind the audio output interface (audio_output.h), under names of their own, so
// that a program that serves that interface otherwise (minnow-tool renders
// offline through it) can still play through the device. The functions behave as
// their counterparts in audio_output.h.
#pragma once

#include "audio/audio_output.h"

#include <cstdint>

namespace minnow {

bool OpenDeviceOutput(AudioCallback callback, void* context, void* window);
void CloseDeviceOutput();
void SetDeviceOutputVolume(float volume);
int32_t GetDevicePlayedBytes();
void WakeDeviceFeeder();

// Whether the output is open and a sound device is there to play it. The Linux
// device opens without one and keeps looking, so this is how a program learns that
// nothing can be heard.
bool DeviceOutputConnected();

// Takes back the audio queued in the ring beyond the next `keepFrames` frames after
// the play cursor, so that what the client supplies from now on is heard that soon
// instead of a lap later. The client's stream is rewound: the next callback asks
// again for the first client frame taken back (and the frames after it), and
// GetDevicePlayedBytes counts accordingly. Returns the number of client frames
// taken back (none of the silence written at open counts). The refill right after
// writes the span ahead of the cursor in pieces, so that the device never reaches
// audio still being rendered; `keepFrames` must cover the time to render one piece
// of 2,048 frames. Call only under RunWithOutputLocked, then WakeDeviceFeeder.
uint32_t DiscardQueuedAudio(uint32_t keepFrames);

} // namespace minnow

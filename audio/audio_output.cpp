// The audio output interface served by the sound device's output.
#include "audio/audio_output.h"

#include "audio/device_output.h"

namespace minnow {

bool OpenAudioOutput(AudioCallback callback, void* context, void* window) {
    return OpenDeviceOutput(callback, context, window);
}

void CloseAudioOutput() {
    CloseDeviceOutput();
}

void SetOutputVolume(float volume) {
    SetDeviceOutputVolume(volume);
}

int32_t GetPlayedBytes() {
    return GetDevicePlayedBytes();
}

void WakeFeeder() {
    WakeDeviceFeeder();
}

} // namespace minnow

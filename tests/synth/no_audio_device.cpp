// The synthesizer tests drive the player directly, as the audio output's feeder
// thread would; they need no sound device, so opening one always fails here.
#include "audio/audio_output.h"

namespace minnow {

bool OpenAudioOutput(AudioCallback, void*, void*) { return false; }
void CloseAudioOutput() {}
void SetOutputVolume(float) {}
int32_t GetPlayedBytes() { return 0; }
void WakeFeeder() {}

} // namespace minnow

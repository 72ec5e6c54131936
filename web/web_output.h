// The audio output interface (audio/audio_output.h) served in the browser: the player
// opens it as it opens a sound device, and the AudioWorklet pulls quanta from the
// recorded client. Everything runs on the one thread of the worklet (or of the
// page), so the output's lock has nothing to exclude.
#pragma once

#include "audio/audio_output.h"

namespace minnow::web {

// The client the player opened the output with; null while it is closed.
AudioCallback WebOutputCallback();

} // namespace minnow::web

// The audio output interface served without a sound device. The player opens it as
// it would open the real one; the renderer then pulls audio from the recorded
// client exactly as the feeder thread would, and converts with the recorded volume.
#pragma once

#include "audio/audio_output.h"

namespace minnow::tool {

struct OfflineOutput {
    AudioCallback callback = nullptr;
    void* context = nullptr;
    float scale = 0.0f; // volume x 32,768, as SetOutputVolume sets it
    bool open = false;
};

// What the player handed to OpenAudioOutput and SetOutputVolume.
const OfflineOutput& GetOfflineOutput();

} // namespace minnow::tool

// Offline audio output: records the client instead of opening a device.
#include "tools/render/offline_output.h"

#include "audio/pcm.h"

namespace minnow {

namespace {
tool::OfflineOutput output;
} // namespace

bool OpenAudioOutput(AudioCallback callback, void* context, void* /*window*/) {
    output.callback = callback;
    output.context = context;
    output.scale = kFullScale;
    output.open = true;
    return true;
}

void CloseAudioOutput() {
    output.open = false;
    output.callback = nullptr;
}

void SetOutputVolume(float volume) {
    output.scale = volume * kFullScale;
}

int32_t GetPlayedBytes() {
    return 0;
}

void WakeFeeder() {}

const tool::OfflineOutput& tool::GetOfflineOutput() {
    return output;
}

} // namespace minnow

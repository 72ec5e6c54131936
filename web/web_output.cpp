// The browser's audio output: records the client instead of opening a device.
#include "web/web_output.h"

namespace minnow {

namespace {
AudioCallback client = nullptr;
} // namespace

bool OpenAudioOutput(AudioCallback callback, void* /*context*/, void* /*window*/) {
    client = callback;
    return true;
}

void CloseAudioOutput() { client = nullptr; }

// The worklet hands the floats to the browser as they are.
void SetOutputVolume(float /*volume*/) {}

int32_t GetPlayedBytes() { return 0; }

void WakeFeeder() {}

void RunWithOutputLocked(void (*work)(void* context), void* context) { work(context); }

AudioCallback web::WebOutputCallback() { return client; }

} // namespace minnow

// Recording implementations of the synthesizer and audio output interfaces.
#include "tests/player/fake_synth.h"

#include "audio/audio_output.h"
#include "synth/synth.h"

namespace minnow::testing {

// The one recorder that every replaced engine and output function below writes to; tests read it
// and clear it between runs.
FakeSynth fake;

// Keeps only the Events calls, in the order they were made.
std::vector<SynthCall> FakeSynth::eventCalls() const {
    std::vector<SynthCall> events;
    for (const SynthCall& call : calls) {
        if (call.kind == SynthCall::Events) {
            events.push_back(call);
        }
    }
    return events;
}

} // namespace minnow::testing

namespace minnow {

using testing::fake;
using testing::SynthCall;

// Each call is stamped with framesRendered at the moment it arrives, so a test knows how many
// frames came before it.
void engineInit(const uint8_t* patchBank, int32_t sampleRate) {
    fake.calls.push_back({SynthCall::Init, fake.framesRendered, {}, patchBank,
                          static_cast<uint32_t>(sampleRate), 0.0f});
}

void engineSetGlobals(const uint8_t* globalSettings) {
    fake.calls.push_back({SynthCall::Globals, fake.framesRendered, {}, globalSettings, 0, 0.0f});
}

void ProcessEvents(const uint8_t* events) {
    SynthCall call{SynthCall::Events, fake.framesRendered, {}, events, 0, 0.0f};
    // Bounded so that a missing end byte shows up as a failure, not a crash.
    for (uint32_t i = 0; i < 4096; ++i) {
        // The end byte itself is copied before the loop stops.
        call.bytes.push_back(events[i]);
        if (events[i] == kEndOfEvents) {
            break;
        }
    }
    fake.calls.push_back(call);
}

void engineRender(float* out, uint32_t frames) {
    fake.calls.push_back({SynthCall::Render, fake.framesRendered, {}, nullptr, frames, 0.0f});
    // Interleaved stereo, left at even indexes; values follow the running frame count, so frame 5
    // gives 5.25 and -5.25.
    for (uint32_t i = 0; i < frames; ++i) {
        out[2 * i] = testing::fakeLeft(fake.framesRendered);
        out[2 * i + 1] = testing::fakeRight(fake.framesRendered);
        ++fake.framesRendered;
    }
}

bool OpenAudioOutput(AudioCallback callback, void* /*context*/, void* window) {
    SynthCall call{SynthCall::OpenAudio, fake.framesRendered, {}, nullptr, 0, 0.0f};
    // The callback's address goes in pointer and whether a window was given goes in count, as 1 or
    // 0.
    call.pointer = reinterpret_cast<const uint8_t*>(callback);
    call.count = window != nullptr;
    fake.calls.push_back(call);
    // Tests set openSucceeds to false to make opening fail.
    return fake.openSucceeds;
}

void CloseAudioOutput() {
    fake.calls.push_back({SynthCall::CloseAudio, fake.framesRendered, {}, nullptr, 0, 0.0f});
}

void SetOutputVolume(float volume) {
    fake.calls.push_back({SynthCall::Volume, fake.framesRendered, {}, nullptr, 0, volume});
}

int32_t GetPlayedBytes() { return 0; }

void WakeFeeder() {}

} // namespace minnow

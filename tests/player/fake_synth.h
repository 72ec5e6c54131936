// A recording stand-in for the synthesizer and the audio output, so the player can
// be tested to the frame: every call is logged with the number of frames rendered
// before it, and rendered frames carry their own frame number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace minnow::testing {

struct SynthCall {
    enum Kind { Init, Globals, Events, Render, OpenAudio, Volume, CloseAudio } kind;
    uint64_t frame = 0;          // frames rendered before this call
    std::vector<uint8_t> bytes;  // Events: the buffer up to and including the end byte
    const uint8_t* pointer = nullptr;
    uint32_t count = 0;          // Render: frames; Init: sample rate
    float volume = 0.0f;
};

struct FakeSynth {
    std::vector<SynthCall> calls;
    uint64_t framesRendered = 0;
    bool openSucceeds = true;

    void clear() {
        calls.clear();
        framesRendered = 0;
    }
    std::vector<SynthCall> eventCalls() const;
};

extern FakeSynth fake;

// Value the fake engine writes for frame f (left) and its right channel.
inline float fakeLeft(uint64_t frame) { return static_cast<float>(frame % 1000003) + 0.25f; }
inline float fakeRight(uint64_t frame) { return -fakeLeft(frame); }

} // namespace minnow::testing

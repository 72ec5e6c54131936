// The render pump and the transport: fills audio requests with synthesizer output
// while the sequencer's events fall on the frames their ticks map to.
#pragma once

#include <atomic>
#include <cstdint>

namespace minnow {

struct PlayerState {
    // While set, the render pump writes silence and leaves the synthesizer alone.
    std::atomic<bool> muted{true};
    // Frames to render before the next EmitDueEvents call; all bits set once the
    // song has ended. Touched only by the render pump, and by the transport under
    // the output's lock.
    uint32_t framesToNextEvent = 0;
    // Fractional frames carried between event intervals, in units of one
    // tick-divisor-th of a frame.
    uint32_t remainder = 0;
};

extern PlayerState player;

inline constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

// Fills `frames` interleaved stereo float frames. Called by the audio output's
// feeder thread; `context` is unused.
void RenderCallback(void* context, float* destination, uint32_t frames);

// Prepares playback of a song image (read in place; must stay valid) and opens the
// audio output, muted. `window` is passed on to the audio output.
void PlayerInit(const uint8_t* songImage, void* window);

// Starts the song from its beginning; also restarts a song that has played before.
// Like PlayerStop, it waits for a callback in progress, so that the two may be
// called in any order at any time; work of the same kind (seeking, say) belongs
// under RunWithOutputLocked as well.
void PlayerPlay();

// Stops emitting events and mutes the output.
void PlayerStop();

// Closes the audio output.
void PlayerClose();

} // namespace minnow

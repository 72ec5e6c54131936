// The whole state of playback at one frame: render pump, sequencer and
// synthesizer, with every buffer and delay line. Restoring it goes on from that
// frame exactly as the uninterrupted playback did, which lets a stretch of a song
// repeat without rendering the song up to it again.
#pragma once

#include <cstdint>

#include "player/sequencer.h"
#include "synth/engine.h"

namespace minnow {

// About a megabyte: keep one on the heap, made once.
struct PlayerSnapshot {
    SynthEngine engine;
    BlockBuffers buffers;
    DelayMemory delays;
    uint32_t currentTick;
    uint32_t nextTick;
    ListCursor tempo;
    uint32_t tempoFactor;
    ChannelCursor channels[kChannels];
    bool playing;
    bool muted;
    uint32_t framesToNextEvent;
    uint32_t remainder;
};

// Both only where nothing renders: on the thread that renders (inside the render
// callback's caller), or under the audio output's lock. The song image and the
// silenced channels are not part of it: restore only with the same song loaded.
void SavePlayerSnapshot(PlayerSnapshot& snapshot);
void RestorePlayerSnapshot(const PlayerSnapshot& snapshot);

} // namespace minnow

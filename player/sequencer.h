// The sequencer: merges the song's per-channel lists in time and turns the events
// due at each tick into one buffer of channel messages for the synthesizer.
#pragma once

#include <atomic>
#include <cstdint>

#include "format/song_image.h"
#include "player/timing.h"

namespace minnow {

inline constexpr uint32_t kEventBufferSize = 4096;

// Position in one planar list.
struct ListCursor {
    const uint8_t* position = nullptr; // current entry's byte in plane 0
    uint32_t index = 0;                // entries consumed
    uint32_t nextTick = 0;             // tick of the entry at index, while index < count
    uint8_t running[2] = {0, 0};       // decoded value of each data plane
};

struct ChannelCursor {
    ListCursor notes;
    ListCursor program;
    ListCursor pitchBend;
    ListCursor controllers[kControllerLists];
};

// All zero until ResetSequencer gives it its start values (next tick none, default
// tempo): a state of nothing but zeros takes no room in the program file.
struct SequencerState {
    // Events flow only while set. The console thread sets and clears it; the feeder
    // thread clears it when the song ends. Release stores, acquire loads.
    std::atomic<bool> playing{false};
    uint32_t currentTick = 0;
    uint32_t nextTick = 0;
    ListCursor tempo;
    uint32_t tempoFactor = 0; // microseconds per quarter x kFramesPer10Ms
    ChannelCursor channels[kChannels];
    uint8_t eventBuffer[kEventBufferSize] = {};
};

// The song being played; filled by PlayerInit.
extern SongDirectory songDirectory;
extern SequencerState sequencer;

// Rewinds every list to the start of the song, restores the default tempo, clears
// the render pump's remainder and re-initialises the synthesizer.
void ResetSequencer();

// Moves to the next pending tick and hands its events to the synthesizer. Does
// nothing while playing is clear; clears playing when no list has entries left.
void EmitDueEvents();

} // namespace minnow

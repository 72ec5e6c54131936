// The whole state of playback at one frame: render pump, sequencer and
// synthesizer, with every buffer and delay line. Restoring it goes on from that
// frame exactly as the uninterrupted playback did, which lets a stretch of a song
// repeat, or a jump land, without rendering the song up to it again.
#pragma once

#include <cstdint>

#include "player/sequencer.h"
#include "synth/engine.h"

namespace minnow {

// About 2.5 MB (sizeof tells): keep them on the heap, made outside the audio path.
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
    // The parsed song it was taken under: its cursors and the engine point into
    // that image.
    const uint8_t* patchBank;
};

// Both only where nothing renders: on the thread that renders (inside the render
// callback's caller), or under the audio output's lock. The silenced channels are
// not part of it. Restoring refuses (returns false, changing nothing) a snapshot
// taken while another song image was parsed, unless it was moved onto this one.
void SavePlayerSnapshot(PlayerSnapshot& snapshot);
bool RestorePlayerSnapshot(const PlayerSnapshot& snapshot);

// Points a snapshot taken under an earlier image of a song at the image parsed now
// (songDirectory): each cursor by the entries it has consumed, its next tick read
// from the new list, the wait for the next event counted again when that moved,
// the patch bank; every channel rebuilds its parameters from the new bank at the
// next block. Returns false, leaving the snapshot unusable, when the new song
// would have played an event by the snapshot's frame that the old one had not.
// Only sound when every list's entries consumed so far are the same in both
// images, the time base is, and the patches that have sounded are unchanged.
bool MovePlayerSnapshotToSong(PlayerSnapshot& snapshot);

} // namespace minnow

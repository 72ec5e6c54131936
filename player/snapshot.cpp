// Saving and restoring the playing state.
#include "player/snapshot.h"

#include <cstring>
#include <type_traits>

#include "player/player.h"

namespace minnow {

static_assert(std::is_trivially_copyable_v<SynthEngine> &&
                  std::is_trivially_copyable_v<BlockBuffers> &&
                  std::is_trivially_copyable_v<DelayMemory>,
              "the synthesizer's state is copied as bytes");

void SavePlayerSnapshot(PlayerSnapshot& s) {
    std::memcpy(static_cast<void*>(&s.engine), &engine, sizeof engine);
    std::memcpy(static_cast<void*>(&s.buffers), &buffers, sizeof buffers);
    std::memcpy(static_cast<void*>(&s.delays), &delayMemory, sizeof delayMemory);
    s.currentTick = sequencer.currentTick;
    s.nextTick = sequencer.nextTick;
    s.tempo = sequencer.tempo;
    s.tempoFactor = sequencer.tempoFactor;
    for (int ch = 0; ch < kChannels; ++ch) {
        s.channels[ch] = sequencer.channels[ch];
    }
    s.playing = sequencer.playing.load(std::memory_order_relaxed);
    s.muted = player.muted.load(std::memory_order_relaxed);
    s.framesToNextEvent = player.framesToNextEvent;
    s.remainder = player.remainder;
    s.patchBank = songDirectory.patchBank;
}

bool RestorePlayerSnapshot(const PlayerSnapshot& s) {
    if (s.patchBank != songDirectory.patchBank) {
        return false;
    }
    std::memcpy(static_cast<void*>(&engine), &s.engine, sizeof engine);
    std::memcpy(static_cast<void*>(&buffers), &s.buffers, sizeof buffers);
    std::memcpy(static_cast<void*>(&delayMemory), &s.delays, sizeof delayMemory);
    sequencer.currentTick = s.currentTick;
    sequencer.nextTick = s.nextTick;
    sequencer.tempo = s.tempo;
    sequencer.tempoFactor = s.tempoFactor;
    for (int ch = 0; ch < kChannels; ++ch) {
        sequencer.channels[ch] = s.channels[ch];
    }
    player.framesToNextEvent = s.framesToNextEvent;
    player.remainder = s.remainder;
    player.muted.store(s.muted, std::memory_order_release);
    sequencer.playing.store(s.playing, std::memory_order_release);
    return true;
}

namespace {

// A cursor's position is its list's first byte plus the entries it has consumed.
void moveCursor(ListCursor& cursor, const EventList& list) {
    cursor.position = list.data + cursor.index;
}

} // namespace

void MovePlayerSnapshotToSong(PlayerSnapshot& s) {
    moveCursor(s.tempo, songDirectory.tempo);
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelLists& lists = songDirectory.channels[ch];
        if (lists.notes.count == 0) {
            continue; // the sequencer never reads this channel's cursors
        }
        ChannelCursor& cursors = s.channels[ch];
        moveCursor(cursors.notes, lists.notes);
        moveCursor(cursors.program, lists.programs);
        moveCursor(cursors.pitchBend, lists.pitchBends);
        for (int k = 0; k < kControllerLists; ++k) {
            moveCursor(cursors.controllers[k], lists.controllers[k]);
        }
    }
    s.engine.patchBank = songDirectory.patchBank;
    for (ChannelUpdateInputs& inputs : s.engine.channelInputs) {
        inputs.valid = 0; // they name a patch of the old bank
    }
    s.patchBank = songDirectory.patchBank;
}

} // namespace minnow

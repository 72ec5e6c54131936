// Saving and restoring the playing state.
#include "player/snapshot.h"

#include <algorithm>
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

// A cursor's position is its list's first byte plus the entries it has consumed;
// its next tick, that of the entry at its index in the new list. Returns that tick,
// or kNoTick when the list is through.
uint32_t moveCursor(ListCursor& cursor, const EventList& list) {
    cursor.position = list.data + cursor.index;
    if (cursor.index >= list.count) {
        return kNoTick;
    }
    uint32_t tick = 0;
    for (uint32_t i = 0; i <= cursor.index; ++i) {
        tick += EntryDelta(list.data, list.count, i);
    }
    cursor.nextTick = tick;
    return tick;
}

} // namespace

bool MovePlayerSnapshotToSong(PlayerSnapshot& s) {
    uint32_t next = moveCursor(s.tempo, songDirectory.tempo);
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelLists& lists = songDirectory.channels[ch];
        if (lists.notes.count == 0) {
            continue; // the sequencer never reads this channel's cursors
        }
        ChannelCursor& cursors = s.channels[ch];
        next = std::min(next, moveCursor(cursors.notes, lists.notes));
        next = std::min(next, moveCursor(cursors.program, lists.programs));
        next = std::min(next, moveCursor(cursors.pitchBend, lists.pitchBends));
        for (int k = 0; k < kControllerLists; ++k) {
            next = std::min(next, moveCursor(cursors.controllers[k], lists.controllers[k]));
        }
    }
    if (next != s.nextTick) {
        // The next event moved: the frames to it count from the same tick and the
        // same carry, less the frames already played since that tick. An event that
        // would have come by now means the new song is elsewhere at this frame.
        if (!s.playing || next <= s.currentTick) {
            return false;
        }
        const uint32_t divisor = songDirectory.tickDivisor;
        const uint32_t ticks = s.nextTick - s.currentTick;
        uint32_t remainder = RemainderBefore(ticks, s.tempoFactor, divisor, s.remainder);
        const uint32_t carried = remainder;
        const uint32_t played =
            FramesForTicks(ticks, s.tempoFactor, divisor, remainder) - s.framesToNextEvent;
        if (next == kNoTick) {
            s.remainder = carried;
            s.framesToNextEvent = kNoEvent;
            s.playing = false; // the song's last event has come
        } else {
            remainder = carried;
            const uint32_t frames =
                FramesForTicks(next - s.currentTick, s.tempoFactor, divisor, remainder);
            if (frames <= played) {
                return false;
            }
            s.remainder = remainder;
            s.framesToNextEvent = frames - played;
        }
        s.nextTick = next;
    }
    s.engine.patchBank = songDirectory.patchBank;
    for (ChannelUpdateInputs& inputs : s.engine.channelInputs) {
        inputs.valid = 0; // they name a patch of the old bank
    }
    s.patchBank = songDirectory.patchBank;
    return true;
}

} // namespace minnow

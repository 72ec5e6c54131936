// Sequencer: list cursors over the planar song lists and the per-tick event buffer.
#include "player/sequencer.h"

#include <algorithm>

#include "player/player.h"
#include "synth/synth.h"

namespace minnow {

SongDirectory songDirectory;
SequencerState sequencer;

namespace {

// This value lies outside 0..255, so it never equals a uint8_t status. The first message in each
// buffer therefore always writes its status byte.
constexpr uint32_t kNoStatus = 0x100; // equal to no status byte
// This is a status byte plus two data bytes; makeRoom keeps one more byte for kEndOfEvents.
constexpr uint32_t kLongestMessage = 3;

uint32_t cursorDelta(const ListCursor& cursor, uint32_t count) {
    // The cursor's own position is passed as the base with index 0, so the delta read is that of
    // the entry it points at.
    return EntryDelta(cursor.position, count, 0);
}

// Rewinds a cursor to the start of its list and offers its first tick.
void rewind(ListCursor& cursor, const EventList& list) {
    cursor.position = list.data;
    cursor.index = 0;
    // The data planes hold differences that takeValue adds to these, so each list decodes from
    // zero again.
    cursor.running[0] = 0;
    cursor.running[1] = 0;
    // An empty list keeps its old nextTick and offers nothing.
    if (list.count > 0) {
        cursor.nextTick = cursorDelta(cursor, list.count);
        sequencer.nextTick = std::min(sequencer.nextTick, cursor.nextTick);
    }
}

bool due(const ListCursor& cursor, const EventList& list) {
    return cursor.index < list.count && cursor.nextTick == sequencer.currentTick;
}

// Data byte of the current entry in `plane`, added to that plane's running value.
uint8_t takeValue(ListCursor& cursor, const EventList& list, int plane) {
    // Planes 3 and 4 use running[0] and running[1]. Each plane is count bytes long, so with count
    // 10 and position at data+2, the plane 3 byte is at data+32.
    uint8_t& running = cursor.running[plane - 3];
    // The sum wraps modulo 256: running 250 plus 10 gives 4.
    running = static_cast<uint8_t>(running + cursor.position[plane * list.count]);
    return running;
}

void advance(ListCursor& cursor, const EventList& list) {
    ++cursor.index;
    ++cursor.position;
    if (cursor.index < list.count) {
        // Deltas are relative, so the next tick counts from the tick just emitted.
        cursor.nextTick = sequencer.currentTick + cursorDelta(cursor, list.count);
    }
}

void offer(const ListCursor& cursor, const EventList& list) {
    if (cursor.index < list.count) {
        // Exhausted cursors offer nothing, so nextTick stays kNoTick once every list is through.
        sequencer.nextTick = std::min(sequencer.nextTick, cursor.nextTick);
    }
}

// Writes messages into the event buffer. A tick may carry more messages than the
// buffer holds; then the full buffer goes to the synthesizer and writing continues
// in a fresh one, so no event is lost.
class EventWriter {
  public:
    void message(uint8_t status, uint8_t first) {
        makeRoom();
        putStatus(status);
        put(first);
    }

    void message(uint8_t status, uint8_t first, uint8_t second) {
        makeRoom();
        putStatus(status);
        put(first);
        put(second);
    }

    void finish() {
        put(kEndOfEvents);
        ProcessEvents(sequencer.eventBuffer);
    }

  private:
    void put(uint8_t byte) { sequencer.eventBuffer[length_++] = byte; }

    // Only a status byte that differs from the last one is written.
    void putStatus(uint8_t status) {
        if (status != runningStatus_) {
            put(status);
            runningStatus_ = status;
        }
    }

    void makeRoom() {
        // This flushes only when a longest message plus the terminator would overflow. At length
        // 4092, a three-byte message fills bytes 4092 to 4094 and the terminator takes 4095.
        if (length_ + kLongestMessage + 1 > kEventBufferSize) {
            finish();
            length_ = 0;
            // A fresh buffer must start with a full status byte, since the synthesizer reads each
            // buffer on its own.
            runningStatus_ = kNoStatus;
        }
    }

    uint32_t length_ = 0;
    uint32_t runningStatus_ = kNoStatus;
};

} // namespace

void ResetSequencer() {
    // nextTick starts at kNoTick so that the minimum over all offers picks the earliest first
    // entry.
    sequencer.nextTick = kNoTick;
    sequencer.currentTick = 0;

    sequencer.tempo.position = songDirectory.tempo.data;
    sequencer.tempo.index = 0;
    if (songDirectory.tempo.count > 0) {
        sequencer.tempo.nextTick =
            EntryDelta(songDirectory.tempo.data, songDirectory.tempo.count, 0);
        offer(sequencer.tempo, songDirectory.tempo);
    }

    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelLists& lists = songDirectory.channels[ch];
        // A channel with no notes is skipped, and EmitDueEvents skips it too, so its other lists
        // are never read.
        if (lists.notes.count == 0) {
            continue;
        }
        ChannelCursor& cursors = sequencer.channels[ch];
        rewind(cursors.notes, lists.notes);
        rewind(cursors.program, lists.programs);
        rewind(cursors.pitchBend, lists.pitchBends);
        for (int k = 0; k < kControllerLists; ++k) {
            rewind(cursors.controllers[k], lists.controllers[k]);
        }
    }

    sequencer.tempoFactor = kDefaultTempoFactor;
    player.remainder = 0;
    engineInit(songDirectory.patchBank, static_cast<int32_t>(kSampleRate));
    engineSetGlobals(songDirectory.globalSettings);
}

void EmitDueEvents() {
    if (!sequencer.playing.load(std::memory_order_acquire)) {
        return;
    }
    // Time jumps straight to the earliest offered tick, and nextTick is rebuilt below from each
    // cursor's offer.
    sequencer.currentTick = sequencer.nextTick;
    sequencer.nextTick = kNoTick;
    EventWriter out;

    // Tempo: entries are addressed by index, tempo words are stored whole.
    const EventList& tempoList = songDirectory.tempo;
    ListCursor& tempo = sequencer.tempo;
    if (tempo.index < tempoList.count && tempo.nextTick == sequencer.currentTick) {
        // Tempo words follow the three planes of count bytes. They are four bytes each and read
        // whole, not as running differences.
        const uint8_t* word = tempoList.data + 3 * tempoList.count + 4 * tempo.index;
        sequencer.tempoFactor = ReadWord(word) * kFramesPer10Ms;
        ++tempo.index;
        if (tempo.index < tempoList.count) {
            tempo.nextTick =
                sequencer.currentTick + EntryDelta(tempoList.data, tempoList.count, tempo.index);
        }
    }
    offer(tempo, tempoList);

    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelLists& lists = songDirectory.channels[ch];
        if (lists.notes.count == 0) {
            continue;
        }
        ChannelCursor& cursors = sequencer.channels[ch];

        // Within a channel, the program, controllers and pitch bend are written before notes, so a
        // note plays with that tick's settings.
        if (due(cursors.program, lists.programs)) {
            out.message(static_cast<uint8_t>(0xC0 + ch), takeValue(cursors.program, lists.programs, 3));
            advance(cursors.program, lists.programs);
        }
        offer(cursors.program, lists.programs);

        for (int k = 0; k < kControllerLists; ++k) {
            ListCursor& cursor = cursors.controllers[k];
            const EventList& list = lists.controllers[k];
            if (due(cursor, list)) {
                // Controller list k is sent as controller number k+1.
                out.message(static_cast<uint8_t>(0xB0 + ch), static_cast<uint8_t>(k + 1),
                            takeValue(cursor, list, 3));
                advance(cursor, list);
            }
            offer(cursor, list);
        }

        if (due(cursors.pitchBend, lists.pitchBends)) {
            const uint8_t first = takeValue(cursors.pitchBend, lists.pitchBends, 3);
            const uint8_t second = takeValue(cursors.pitchBend, lists.pitchBends, 4);
            out.message(static_cast<uint8_t>(0xE0 + ch), first, second);
            advance(cursors.pitchBend, lists.pitchBends);
        }
        offer(cursors.pitchBend, lists.pitchBends);

        // Only notes drain every entry due at this tick. The other lists emit one entry per call,
        // and an entry with a zero delta is offered the same tick again.
        while (due(cursors.notes, lists.notes)) {
            const uint8_t pitch = takeValue(cursors.notes, lists.notes, 3);
            const uint8_t velocity = takeValue(cursors.notes, lists.notes, 4);
            out.message(static_cast<uint8_t>(0x90 + ch), pitch, velocity);
            advance(cursors.notes, lists.notes);
        }
        offer(cursors.notes, lists.notes);
    }

    out.finish();
    // When no list offered a tick, the song is over, and clearing playing tells the render pump to
    // stop scheduling.
    if (sequencer.nextTick == kNoTick) {
        sequencer.playing.store(false, std::memory_order_release);
    }
}

} // namespace minnow

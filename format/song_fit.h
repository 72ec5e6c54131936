// Songs that the image format cannot state as they are, restated in its own terms
// so that they play the same, to the frame: a tempo slower than the player's tempo
// word holds, and a gap between two events of one list longer than a time delta
// holds. A song that needs neither comes back as it was, so its image does not
// change.
#pragma once

#include "format/song_writer.h"

#include <cstdint>

namespace minnow {

// The longest gap between two entries of one list: a time delta has 24 bits.
inline constexpr uint32_t kMaxTickDelta = 0xFFFFFF;

// Every list sorted by tick (stably), then:
//  - A stretch at a tempo above kMaxTempoWord microseconds per quarter note (a MIDI
//    file may go up to 16,777,215) is stored at twice as many ticks and half the
//    tempo: the frames between two events are the ticks between them times the
//    tempo, so they stay the same, and the ticks of everything after the stretch
//    move on by its length. An odd tempo cannot be halved; between each two events
//    of the stretch the first half of the doubled ticks then goes at the tempo
//    rounded down and the second half at the tempo rounded up, which adds up to
//    the same product, with a tempo entry at the start of each half.
//  - A song whose first event lies beyond the first time delta starts at tick 0:
//    the player starts a song at its first event wherever that lies.
//  - A gap longer than kMaxTickDelta is bridged by entries every kMaxTickDelta ticks
//    that change nothing the player does: the tempo in force again; a note-off of a
//    pitch the channel does not hold; a controller's value as it stands; the pitch
//    bend again (the synthesizer has none); the program in force again, with the
//    controllers 1 to 6, which a program change sets to 0, given back their values
//    on the same tick before any note of that tick.
// Throws SongWriteError when a stretch would end beyond the last tick the player
// counts, or when a channel holds all 128 pitches across a long gap.
SongData FitSongToFormat(const SongData& song);

} // namespace minnow

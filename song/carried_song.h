// The song this player program carries (format/carried_song.h): the header in the
// program's song section, and the unpacking of its image at start.
#pragma once

#include "format/carried_song.h"

#include <cstdint>

namespace minnow {

// The header of the song in this program's song section.
const CarriedSongHeader& ProgramSongHeader();

// The first of the song's banner texts; the packed image follows the last.
inline const char* CarriedBanner(const CarriedSongHeader& song) {
    return reinterpret_cast<const char*>(&song) + song.contentOffset;
}

// Unpacks `size` bytes of song image from `packed` into zero-filled memory that
// stays valid for the whole run, and returns it. Call once, before any other
// thread runs.
const uint8_t* UnpackCarriedSong(const uint8_t* packed, uint32_t size);

} // namespace minnow

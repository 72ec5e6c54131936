// The song the player carries, packed (format/song_unpack.h): the build checks
// song/nightglass.song with the tools' checker and packs it, and the player unpacks
// it once at start into zero-filled memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minnow {

extern const uint8_t kPackedSong[];
extern const size_t kPackedSongSize;
extern const size_t kUnpackedSongSize;
extern uint8_t unpackedSong[];

// Unpacks the song image and returns it; kUnpackedSongSize bytes that stay valid
// for the whole run. Call once, before any other thread runs.
const uint8_t* UnpackEmbeddedSong();

} // namespace minnow

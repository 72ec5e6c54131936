// The packed song's unpacking at start.
#include "song/packed_song.h"

#include "format/song_unpack.h"

namespace minnow {

const uint8_t* UnpackEmbeddedSong() {
    UnpackSong(kPackedSong, unpackedSong, kUnpackedSongSize);
    return unpackedSong;
}

} // namespace minnow

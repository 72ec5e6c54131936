// The player's side of the packed song: the decoder, trusting its input.
#include "format/song_unpack.h"

#include "format/song_unpack_decoder.h"

namespace minnow {

size_t UnpackSong(const uint8_t* packed, uint8_t* out, size_t size) {
    // About 4 KB of model: on the stack only while unpacking.
    pack::Decoder<false> decoder(packed, nullptr);
    return decoder.unpack(packed, out, size);
}

} // namespace minnow

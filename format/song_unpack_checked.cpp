// The decoder for packed bytes from outside: every read and every copy checked.
#include "format/song_unpack.h"

#include "format/song_unpack_decoder.h"

namespace minnow {

bool UnpackSongChecked(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t size) {
    if (packedSize < 4) {
        return false;
    }
    pack::Decoder<true> decoder(packed, packed + packedSize);
    return decoder.unpack(packed, out, size) != 0 || size == 0;
}

} // namespace minnow

// The song image compiled into the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minnow {

extern const uint8_t kEmbeddedSong[];
extern const size_t kEmbeddedSongSize;

} // namespace minnow

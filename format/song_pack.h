// The packer of the song image that the player carries (song_unpack.h has
// the format and the decoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace minnow {

// Packs `size` bytes; UnpackSong gives them back from the result.
std::vector<uint8_t> PackSong(const uint8_t* data, size_t size);

// The bytes as the body of a C++ array initialiser: "0x..," entries, 16 to a line.
std::string ByteArrayLines(const std::vector<uint8_t>& bytes);

} // namespace minnow

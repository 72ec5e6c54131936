// A packed song file: a song image packed as the player programs carry it, behind a
// small header, for programs that embed a song in their own data (the embedding
// library, embed/minnow.h, opens it as it opens a plain image). `minnow-tool export
// --target packed` writes it.
//
// Layout: the four bytes "MNPK", the unpacked image's size (32 bits, little-endian),
// then the packed image (song_unpack.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace minnow {

// Whether the bytes start as a packed song file does.
bool IsPackedSong(const uint8_t* bytes, size_t size);

// The packed song file of an image.
std::vector<uint8_t> WritePackedSong(const std::vector<uint8_t>& image);

// Unpacks a packed song file, checking every read; no larger than `limit` bytes.
// False, with one line in `error`, when it is cut short, damaged or too large.
bool ReadPackedSong(const uint8_t* bytes, size_t size, size_t limit, std::vector<uint8_t>& image,
                    std::string& error);

} // namespace minnow

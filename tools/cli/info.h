// What a song holds, as text: a summary in comment lines, then the patches and the
// global settings in the patch file form that `build` reads, so the whole output
// can serve as a patch file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace minnow::tool {

// For an image that CheckSongForPlayback accepted.
std::string SongInfo(const uint8_t* image, size_t size, const std::string& name);

} // namespace minnow::tool

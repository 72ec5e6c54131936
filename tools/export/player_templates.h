// The player templates minnow-tool carries: the player programs of this build,
// stripped, with an empty song section (format/carried_song.h), for `export` to
// write songs into.
//
// They are compiled into minnow-tool as data rather than installed as files beside
// it: the tool is then one file that works wherever it is copied or run from, with
// no search for its templates and no chance of taking a template from another
// build, whose player may not match the tool's own checks and bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace minnow::tool {

enum class PlayerPlatform { linuxX64, windowsX64 };

// The template for `platform`; empty when this minnow-tool was built without it
// (the Windows one needs the mingw-w64 cross compiler at build time).
std::vector<uint8_t> PlayerTemplate(PlayerPlatform platform);

} // namespace minnow::tool

// `minnow-tool export`: finished player programs of a song, for Linux and Windows,
// made from the player templates minnow-tool carries (player_templates.h) with no
// compiler, linker or other program involved; or the song packed, for a program
// that plays it with the embedding library (embed/minnow.h).
#pragma once

#include "tools/compose/song_source.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace minnow::tool {

struct ExportOptions {
    SongSource source;  // a song image or a MIDI file, with its patch file if any
    std::string output; // NAME: the Linux program; NAME.exe the Windows one; NAME.packed
    bool forLinux = true;
    bool forWindows = false;
    bool forPacked = false; // the packed song file (format/packed_song.h)
    // The banner's song lines; without any, "Now Playing: 'NAME'" after the song's
    // file name.
    std::vector<std::string> banner;
    std::optional<uint32_t> fixedSeed; // plays exactly what `render --seed N` renders
};

struct ExportedProgram {
    std::string path;
    std::string platform; // "Linux x86-64", "Windows x86-64", or empty for a packed song
    size_t bytes = 0;
    size_t songBytes = 0; // of it, the banner texts and the packed song
};

// NAME with `suffix` (".exe", ".packed"), unless it ends in it already, whatever
// the case of its letters.
std::string NameWithSuffix(const std::string& output, const std::string& suffix);

// The banner line used when none is given: "Now Playing: 'STEM'", STEM being the
// song file's name without its folder and extension, with any character a banner
// cannot show replaced by '?' and cut to fit.
std::string DefaultBannerLine(const std::string& songPath);

// Writes the programs. Every check (the banner, the templates this minnow-tool
// carries, the song, the destinations) is made before any file is written, and a
// program is written whole or not at all. Throws ToolError with one line.
std::vector<ExportedProgram> ExportPlayers(const ExportOptions& options,
                                           std::vector<std::string>& warnings);

} // namespace minnow::tool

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

// What export writes. A new kind of output is a value here, a row in the table of
// export.cpp (its --target name, its file's suffix, what the report calls it) and
// the making of its bytes there.
enum class ExportTarget {
    linuxProgram,   // NAME
    windowsProgram, // NAME.exe
    packedSong,     // NAME.packed (format/packed_song.h), for the embedding library
};

// The targets `--target NAME` stands for: one, or several for "all"; empty for a
// name export does not know.
std::vector<ExportTarget> TargetsNamed(const std::string& name);

// Every name TargetsNamed knows, in the order the command line shows them.
std::vector<std::string> TargetNames();

struct ExportOptions {
    SongSource source;  // a song image or a MIDI file, with its patch file if any
    std::string output; // NAME, given its target's suffix (ExportTarget)
    std::vector<ExportTarget> targets = {ExportTarget::linuxProgram};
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

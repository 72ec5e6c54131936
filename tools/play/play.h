// `minnow-tool play`: a song (a song file, the embedded song, or a MIDI file and a
// patch file built in memory) played live through the sound device with the
// player's own render pump, with a status line, keys, a loop, and a rebuild
// whenever the sources change.
#pragma once

#include "tools/compose/song_source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace minnow::tool {

struct PlayOptions {
    SongSource source;
    std::optional<uint32_t> seed; // fixed seeds: the same bits as `render --seed`
    bool watch = false;
    std::optional<std::string> loop; // "A-B"
};

// A time as m:ss, h:mm:ss or seconds, with an optional fraction ("1:05.5", "90").
// Nothing when the text is no such time.
std::optional<double> ParseTime(const std::string& text);

// "A-B" with two times, A before B, as seconds. Throws ToolError.
std::pair<double, double> ParseTimeRange(const std::string& text);

// Plays until q, Escape or a stop signal; returns the exit status. Throws
// ToolError for a song that cannot be loaded and when there is no sound device.
int RunPlay(const PlayOptions& options);

} // namespace minnow::tool

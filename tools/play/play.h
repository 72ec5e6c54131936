// `minnow-tool play`: a song (a song file, the embedded song, or a MIDI file and a
// patch file built in memory) played live through the sound device with the
// player's own render pump, with a status line, keys, a loop, and a rebuild
// whenever the sources change.
#pragma once

#include "tools/compose/song_source.h"
#include "tools/files/file_io.h"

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
    std::optional<std::string> from; // a time to start at
};

// Thrown for a value on the command line that does not fit the song (a loop or a
// start past its end): the command line's fault, exit status 2.
class CommandLineError : public ToolError {
  public:
    using ToolError::ToolError;
};

// The shortest loop: below it the jumps back would cost more than the audio.
inline constexpr double kShortestLoopSeconds = 0.1;

// A time as m:ss, h:mm:ss or seconds, with an optional fraction ("1:05.5", "90");
// minutes and seconds after a colon have two digits. Nothing when the text is no
// such time.
std::optional<double> ParseTime(const std::string& text);

// "A-B" with two times, A before B, as seconds. Throws CommandLineError.
std::pair<double, double> ParseTimeRange(const std::string& text);

// The loop `text` as song frames, checked against a song of `endFrames` (its
// length and tail): within it, at least kShortestLoopSeconds long. Throws
// CommandLineError.
std::pair<uint64_t, uint64_t> LoopFrames(const std::string& text, uint64_t endFrames);

// The time `text` as a song frame before `endFrames`, for `option`. Throws
// CommandLineError.
uint64_t StartFrame(const std::string& option, const std::string& text, uint64_t endFrames);

// Plays until the song and its tail have played (unless it loops), q, Escape or a
// stop signal; returns the exit status. Throws ToolError for a song that cannot be
// loaded and when there is no sound device, CommandLineError for a loop or start
// that does not fit the song.
int RunPlay(const PlayOptions& options);

} // namespace minnow::tool

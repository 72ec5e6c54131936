// The live status of `minnow-tool play`, as three lines of text for the terminal:
//
//   > 0:42 / 2:33   voices 12/32   peak -4.3 dBFS   clipped 0   -13.5 LUFS
//   M#  | 1#  2+  3=m 4-s 5.  ...
//   space pause   <- -> 5 s   home start   1-0 a-h mute   shift+key solo   q quit
//
// Line 1: play state (> playing, || paused, >> seeking), the position heard and
// the song's length, voices in use, the largest master sample so far, the samples
// clamped at the 16-bit conversion so far, the integrated loudness so far, and the
// loop. Line 2: the master's level, then one cell per channel the song uses: its
// key, its level (see LevelMark), and m when muted, s when soloed. Line 3: the key
// help, or a message (a failed rebuild's error, a missing sound device).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace minnow::tool {

struct StatusInfo {
    enum class State { playing, paused, seeking };
    State state = State::playing;
    uint64_t position = 0; // frames from the song's start, as heard
    uint64_t length = 0;   // the song's frames
    uint32_t voices = 0;
    uint16_t channels = 0; // bit c: the song plays channel c
    uint16_t muted = 0;
    uint16_t soloed = 0;
    float channelPeak[16] = {}; // each channel's largest contribution, lately
    float masterLevel = 0.0f;   // the master's largest sample, lately
    float masterPeak = 0.0f;    // ... so far
    uint64_t clamped = 0;       // samples at the clamp so far
    double loudness = -HUGE_VAL; // LUFS so far; -infinity before any
    std::optional<std::pair<uint64_t, uint64_t>> loop;
    std::string message; // shown instead of the key help
};

// m:ss (h:mm:ss from an hour on), rounded down to the second.
std::string FormatTime(uint64_t frames);

// One character for a level (a largest magnitude, 1.0 full scale): ' ' below
// -60 dBFS, then . : - = + * # at -60, -42, -30, -20, -12, -6 and -3 dBFS, and !
// where that level alone would reach the clamp of the 16-bit conversion.
char LevelMark(float peak);

// The three lines, each cut to fewer than `width` characters so that none wraps.
std::array<std::string, 3> FormatStatus(const StatusInfo& status, size_t width);

// Terminal text that draws the lines in place: the first time it makes room for
// them below the cursor, later it overwrites them. The cursor rests at the start
// of the first line. `fresh` first clears everything from the cursor down: what a
// terminal left of earlier lines after rewrapping them at a new width, or what
// the shell printed while the program was in the background.
std::string DrawStatus(const std::array<std::string, 3>& lines, bool fresh = false);

// Moves past the lines, leaving them on the screen, for what the shell prints next.
std::string LeaveStatus();

} // namespace minnow::tool

// Encodes a song into the song image format: absolute ticks and plain values in,
// planar, delta-coded lists out. Used by the song builder and by test fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "format/song_image.h"

namespace minnow {

struct TempoEvent {
    uint32_t tick = 0;
    uint32_t microsPerQuarter = 500000;
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t third = 8;
};

struct NoteEvent {
    uint32_t tick = 0;
    uint8_t pitch = 0;
    uint8_t velocity = 0; // 0 ends the note
};

struct ProgramEvent {
    uint32_t tick = 0;
    uint8_t program = 0;
};

struct PitchBendEvent {
    uint32_t tick = 0;
    uint8_t first = 0;  // low seven bits
    uint8_t second = 0; // high seven bits
};

struct ControllerEvent {
    uint32_t tick = 0;
    uint8_t value = 0;
};

struct ChannelTrack {
    std::vector<NoteEvent> notes;
    std::vector<ProgramEvent> programs;
    std::vector<PitchBendEvent> pitchBends;
    std::array<std::vector<ControllerEvent>, kControllerLists> controllers; // 1 to 7
};

struct SongData {
    uint32_t ticksPerQuarter = 128;
    // The stored song length; when absent, the tick of the last event.
    std::optional<uint32_t> songLength;
    std::vector<TempoEvent> tempos;
    std::array<ChannelTrack, kChannels> channels;
    std::vector<uint8_t> globalSettings;
    std::vector<uint8_t> patchBank;
    // A further sized block after the patch bank that playback never reads.
    std::optional<std::vector<uint8_t>> trailer;
};

// Thrown when a song cannot be expressed in the format.
class SongWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Each list is ordered by tick (stably: events on one tick keep their order), and
// what the format cannot state as it is (a tempo slower than the tempo word holds,
// a gap longer than a time delta) is restated so that it plays the same
// (FitSongToFormat). Throws SongWriteError for a data value above 127, a channel
// that has events but no notes (the format drops such a channel's other lists), a
// block above its size limit, or a song FitSongToFormat cannot restate.
std::vector<uint8_t> WriteSongImage(const SongData& song);

// The tick of the song's last event over all lists (0 for an empty song).
uint32_t LastEventTick(const SongData& song);

} // namespace minnow

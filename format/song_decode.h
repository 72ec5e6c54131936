// A song image read back into plain events (absolute ticks, plain values), and the
// song's playing time as the render pump counts it.
#pragma once

#include "format/song_writer.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace minnow {

struct DecodedSong {
    SongData song;             // songLength holds the stored word
    size_t bytesAfterBank = 0; // bytes after the patch bank, which playback never reads
};

// Decodes an image that ValidateSongImage accepted.
DecodedSong DecodeSongImage(const uint8_t* image, size_t size);

// The tick of the song's first event over all lists, if it has any.
std::optional<uint32_t> FirstEventTick(const SongData& song);

// Frames from the song's first event to its last. The render pump handles the first
// event tick at frame 0 and converts every later tick distance with the tempo in
// force, carrying fractions, so the frame of a tick is the floor of the summed
// products over the tick divisor.
uint64_t SongFrames(const SongData& song);

} // namespace minnow

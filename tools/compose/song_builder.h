// A song built from a Standard MIDI File and a patch file: MIDI channel n becomes
// song channel n, the tempo map and the ticks per quarter note are kept.
#pragma once

#include "format/song_writer.h"
#include "tools/compose/midi_reader.h"
#include "tools/compose/patch_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace minnow::tool {

// Note-ons, note-offs (as velocity 0), program changes, controllers 1 to 7 and
// pitch bends are carried; every other kind of channel message is dropped with one
// warning per kind. A tempo event is placed at tick 0 when the file has none there,
// because the player starts the song at its first event. Throws ToolError, naming
// `midiName` or `patchName`, for what the song format cannot hold or a program with
// no patch.
SongData BuildSong(const MidiFile& midi, const PatchSet& patches, const std::string& midiName,
                   const std::string& patchName, std::vector<std::string>& warnings);

// The image as a C++ source defining kEmbeddedSong and kEmbeddedSongSize, as the
// build embeds the player's song.
std::string EmbeddedSongSource(const std::vector<uint8_t>& image);

} // namespace minnow::tool

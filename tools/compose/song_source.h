// Where a song comes from: a song image file, the embedded song, or a MIDI file
// built in memory on a patch file or the built-in General MIDI bank. Shared by
// `render`, `build` and `play` (which rebuilds from the same sources when they
// change).
#pragma once

#include "format/song_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace minnow::tool {

// A song built from a MIDI file, its image checked as playback checks it.
struct BuiltSong {
    SongData song;
    std::vector<uint8_t> image;
    size_t programs = 0;
};

// Whether the bytes start as a Standard MIDI File does, alone or in a RIFF RMID
// wrapper; anything else is taken for a song image.
bool IsMidiFile(const std::vector<uint8_t>& bytes);

// Throws ToolError saying that the file `name` is empty when it is: neither a song
// image nor a MIDI file, which each have a header, and a message about a missing
// header would mislead.
void RefuseEmptyFile(const std::vector<uint8_t>& bytes, const std::string& name);

// Builds the song of a MIDI file on the patches of `patchPath`, or on the General
// MIDI bank when it is empty; warnings about dropped MIDI messages are appended.
// Throws ToolError naming the file, line and column (patch file) or byte offset
// (MIDI file) of the fault.
BuiltSong BuildSongFromMidi(const std::string& midiPath, const std::vector<uint8_t>& midiBytes,
                            const std::string& patchPath, std::vector<std::string>& warnings);

struct SongSource {
    std::string song;    // a song image or MIDI file; empty with midi empty: the embedded song
    std::string midi;    // or a MIDI file ...
    std::string patches; // ... and, for a MIDI file, its patch file (empty: the GM bank)

    // The files the song is made from (none for the embedded song).
    std::vector<std::string> files() const;
    // A name for messages: the song's or the MIDI file's path, or "embedded song".
    std::string name() const;
};

// The song image, read and checked for playback, or built. Throws ToolError.
std::vector<uint8_t> LoadSongImage(const SongSource& source, std::vector<std::string>& warnings);

} // namespace minnow::tool

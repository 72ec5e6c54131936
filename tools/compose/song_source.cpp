// Loading and building songs from their sources.
#include "tools/compose/song_source.h"

#include "format/song_check.h"
#include "format/song_image.h"
#include "song/embedded_song.h"
#include "tools/compose/midi_reader.h"
#include "tools/compose/patch_text.h"
#include "tools/compose/song_builder.h"
#include "tools/files/file_io.h"
#include "tools/gm/gm_song.h"

namespace minnow::tool {

namespace {

// Patches in a bank: its offset table has one word per program and ends where the
// first patch starts.
size_t countPatches(const std::vector<uint8_t>& bank) {
    // The first word is the offset where the first patch starts, and the table before it holds one
    // 4-byte word per program. An offset of 40 therefore means 10 programs, and a bank shorter
    // than one word counts as 0.
    return bank.size() >= 4 ? ReadWord(bank.data()) / 4 : 0;
}

} // namespace

bool IsMidiFile(const std::vector<uint8_t>& bytes) {
    // A Standard MIDI File opens with the four bytes MThd, and fewer than four bytes never match.
    const bool standard = bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' &&
                          bytes[2] == 'h' && bytes[3] == 'd';
    return standard || IsRmidFile(bytes.data(), bytes.size());
}

void RefuseEmptyFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    if (bytes.empty()) {
        throw ToolError(name + ": the file is empty");
    }
}

BuiltSong BuildSongFromMidi(const std::string& midiPath, const std::vector<uint8_t>& midiBytes,
                            const std::string& patchPath, std::vector<std::string>& warnings) {
    // This is checked before parsing, so an empty file gets its own message instead of a parse
    // error about a header.
    RefuseEmptyFile(midiBytes, midiPath);
    MidiFile midi;
    try {
        midi = ReadMidiFile(midiBytes.data(), midiBytes.size());
    } catch (const MidiError& e) {
        // The reader's byte offset is kept in the message so the fault can be found in the file.
        throw ToolError(midiPath + ": byte offset " + std::to_string(e.offset()) + ": " +
                        e.what());
    }
    BuiltSong built;
    if (patchPath.empty()) {
        // With no patch file, the song is built on the General MIDI bank instead of on parsed
        // patches.
        built.song = BuildGmSong(midi, GmBank(), midiPath, warnings);
    } else {
        const std::vector<uint8_t> patchBytes = ReadFile(patchPath, kMaxSourceBytes);
        PatchSet patches;
        try {
            patches = ParsePatchText(std::string_view(
                reinterpret_cast<const char*>(patchBytes.data()), patchBytes.size()));
        } catch (const PatchTextError& e) {
            throw ToolError(patchPath + ":" + std::to_string(e.line()) + ":" +
                            std::to_string(e.column()) + ": " + e.what());
        }
        built.song = BuildSong(midi, patches, midiPath, patchPath, warnings);
    }
    // The programs are counted from the built bank after either builder has run, so both paths
    // report them the same way.
    built.programs = countPatches(built.song.patchBank);
    try {
        built.image = WriteSongImage(built.song);
    } catch (const SongWriteError& e) {
        throw ToolError(midiPath + ": the song format cannot hold it: " + e.what());
    }
    SongImageError error;
    // This is the same check LoadSongImage makes on an image it reads, so the tool refuses a bad
    // built song before any player sees it.
    if (!CheckSongForPlayback(built.image.data(), built.image.size(), error)) {
        throw ToolError("the built song fails its own check: " + error.message());
    }
    return built;
}

std::vector<std::string> SongSource::files() const {
    std::vector<std::string> paths;
    // A MIDI path takes precedence over a song path. With neither, the embedded song has no files,
    // and the patch file is then left out too.
    if (!midi.empty()) {
        paths.push_back(midi);
    } else if (!song.empty()) {
        paths.push_back(song);
    }
    if (!paths.empty() && !patches.empty()) {
        paths.push_back(patches);
    }
    return paths;
}

std::string SongSource::name() const {
    if (!midi.empty()) {
        return midi;
    }
    return song.empty() ? "embedded song" : song;
}

std::vector<uint8_t> LoadSongImage(const SongSource& source, std::vector<std::string>& warnings) {
    if (!source.midi.empty()) {
        // MIDI sources are read with the smaller source limit. A song path below is read with
        // ReadFile's default limit and only then sniffed for a MIDI header.
        return BuildSongFromMidi(source.midi, ReadFile(source.midi, kMaxSourceBytes),
                                 source.patches, warnings)
            .image;
    }
    std::vector<uint8_t> image;
    if (source.song.empty()) {
        image.assign(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    } else {
        image = ReadFile(source.song);
        RefuseEmptyFile(image, source.song);
        if (IsMidiFile(image)) {
            return BuildSongFromMidi(source.song, image, source.patches, warnings).image;
        }
    }
    // This is reached only for a song image or the embedded song, and a patch file cannot apply to
    // either.
    if (!source.patches.empty()) {
        throw ToolError("--patches applies to a MIDI file, and " + source.name() +
                        " is a song image");
    }
    SongImageError error;
    if (!CheckSongForPlayback(image.data(), image.size(), error)) {
        throw ToolError(source.name() + ": " + error.message());
    }
    return image;
}

} // namespace minnow::tool

// Any bytes as a MIDI file: the reader either rejects them with an offset inside
// the file or yields events from which the builder makes a song the player's own
// checks accept, on a patch file and on the General MIDI bank alike.
#include "format/song_check.h"
#include "format/song_writer.h"
#include "tools/compose/midi_reader.h"
#include "tools/compose/patch_text.h"
#include "tools/compose/song_builder.h"
#include "tools/files/file_io.h"
#include "tools/gm/gm_song.h"

#include <cstdlib>

using namespace minnow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tool::PatchSet patches = [] {
        tool::PatchSet set;
        set.globals = tool::DefaultGlobals();
        set.patches.assign(128, tool::DefaultPatch());
        return set;
    }();
    tool::MidiFile midi;
    try {
        midi = tool::ReadMidiFile(data, size);
    } catch (const tool::MidiError& e) {
        if (e.offset() > size) {
            std::abort();
        }
        return 0;
    }
    std::vector<uint8_t> image;
    try {
        std::vector<std::string> warnings;
        image = WriteSongImage(tool::BuildSong(midi, patches, "in.mid", "patches.toml", warnings));
    } catch (const tool::ToolError&) {
        return 0;
    } catch (const SongWriteError&) {
        return 0;
    }
    SongImageError error;
    if (!CheckSongForPlayback(image.data(), image.size(), error)) {
        std::abort();
    }
    // The same events on the General MIDI bank, drums spread over free channels.
    try {
        std::vector<std::string> warnings;
        image = WriteSongImage(tool::BuildGmSong(midi, tool::GmBank(), "in.mid", warnings));
    } catch (const tool::ToolError&) {
        return 0;
    } catch (const SongWriteError&) {
        return 0;
    }
    if (!CheckSongForPlayback(image.data(), image.size(), error)) {
        std::abort();
    }
    return 0;
}

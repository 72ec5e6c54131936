// Helpers for the song tool tests: Standard MIDI Files written byte by byte, small
// songs and patch sets, temporary folders, and whole files read and written.
#pragma once

#include "format/song_writer.h"
#include "tests/synth/synth_fixture.h"
#include "tools/compose/patch_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace minnow::testing {

inline void putBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline void putVarLength(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    while (n > 1) {
        out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    }
    out.push_back(groups[0]);
}

// One MTrk chunk's events, written exactly as given: a running-status event is
// simply one whose bytes start with a data byte.
class MidiTrack {
  public:
    MidiTrack& event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
        putVarLength(bytes_, delta);
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    MidiTrack& tempo(uint32_t delta, uint32_t micros) {
        return event(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
                             static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros)});
    }
    MidiTrack& end(uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0x00}); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> midiFile(uint16_t format, uint16_t division,
                                     const std::vector<MidiTrack>& tracks) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    putBigEndian(out, 6, 4);
    putBigEndian(out, format, 2);
    putBigEndian(out, static_cast<uint32_t>(tracks.size()), 2);
    putBigEndian(out, division, 2);
    for (const MidiTrack& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBigEndian(out, static_cast<uint32_t>(t.bytes().size()), 4);
        out.insert(out.end(), t.bytes().begin(), t.bytes().end());
    }
    return out;
}

inline void putLittleEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A Standard MIDI File in a RIFF RMID wrapper, as some programs save one: a LIST
// chunk of odd length (so padded) before the data chunk, and a DISP chunk after it.
inline std::vector<uint8_t> rmidFile(const std::vector<uint8_t>& smf) {
    std::vector<uint8_t> chunks = {'L', 'I', 'S', 'T'};
    putLittleEndian(chunks, 5);
    chunks.insert(chunks.end(), {'I', 'N', 'F', 'O', 'x', 0});
    chunks.insert(chunks.end(), {'d', 'a', 't', 'a'});
    putLittleEndian(chunks, static_cast<uint32_t>(smf.size()));
    chunks.insert(chunks.end(), smf.begin(), smf.end());
    if (smf.size() % 2 != 0) {
        chunks.push_back(0);
    }
    chunks.insert(chunks.end(), {'D', 'I', 'S', 'P', 4, 0, 0, 0, 1, 0, 0, 0});
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    putLittleEndian(out, static_cast<uint32_t>(4 + chunks.size()));
    out.insert(out.end(), {'R', 'M', 'I', 'D'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// The byte offset of the Standard MIDI File in rmidFile's wrapper.
inline constexpr size_t kRmidDataOffset = 12 + 14 + 8;

// Patches for the tests: sine, TriSaw with a filter swept by controller 1, and
// noise (so that seeds matter), with quiet global settings.
inline tool::PatchSet testPatches() {
    tool::PatchSet set;
    set.patches = {sinePatch(4), sinePatch(2), sinePatch(8)};
    set.patches[1].voice[kOscillator1] = 1;
    set.patches[1].voice[kFilter1] = 1;
    set.patches[1].voice[kFilter1 + 1] = 40;
    set.patches[1].modulations = {{1, 127, kFilter1 + 1}, {7, 89, 59}};
    set.patches[2].voice[kOscillator1] = 4;
    set.globals = quietGlobals();
    return set;
}

// A short song on all three test patches: notes, a program change, a chord, a
// controller sweep and a pitch bend.
inline SongData testSong() {
    SongData song;
    song.ticksPerQuarter = 96;
    song.tempos = {{0, 400000}, {384, 300000}};
    const tool::PatchSet set = testPatches();
    song.patchBank = WritePatchBank(set.patches);
    song.globalSettings = set.globals;
    ChannelTrack& lead = song.channels[0];
    lead.programs = {{0, 0}, {400, 2}};
    for (uint32_t i = 0; i < 8; ++i) {
        lead.notes.push_back({i * 80, static_cast<uint8_t>(60 + i), 100});
        lead.notes.push_back({i * 80 + 50, static_cast<uint8_t>(60 + i), 0});
    }
    ChannelTrack& chords = song.channels[3];
    chords.programs = {{0, 1}};
    for (uint8_t pitch : {48, 52, 55}) {
        chords.notes.push_back({40, pitch, 90});
        chords.notes.push_back({500, pitch, 0});
    }
    for (uint32_t t = 0; t < 500; t += 20) {
        chords.controllers[0].push_back({t, static_cast<uint8_t>(t * 127 / 500)});
    }
    chords.pitchBends = {{100, 0, 80}};
    return song;
}

// A folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "minnow-tool-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    // Names of everything in the folder.
    std::vector<std::string> entries() const { return sortedEntries(path_); }

    // Names of everything in `folder`, sorted.
    static std::vector<std::string> sortedEntries(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

// A whole file, as text or as bytes (empty when it cannot be read), and a file
// written with exactly `bytes`.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace minnow::testing

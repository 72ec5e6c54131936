// Standard MIDI Files into songs: events, ticks, tempo map and timing survive; what
// the song cannot carry is dropped with one warning per kind; malformed files are
// rejected with the byte offset of the fault.
#include "format/song_check.h"
#include "format/song_decode.h"
#include "tests/tools/tool_fixture.h"
#include "tools/compose/midi_reader.h"
#include "tools/compose/song_builder.h"
#include "tools/files/file_io.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace minnow {
namespace {

using testing::midiFile;
using testing::MidiTrack;
using testing::testPatches;
using tool::MidiError;
using tool::ToolError;

// Each test assembles MIDI bytes with the MidiTrack and midiFile helpers or by hand, reads them
// with ReadMidiFile and, through build, turns them into SongData with BuildSong against
// testPatches(). Song-level checks write the image with WriteSongImage, require
// CheckSongForPlayback to pass and decode it again, so the assertions see what the image holds
// rather than the builder's in-memory result. Faults are checked by catching MidiError, ToolError
// or SongWriteError and matching a byte offset or a fragment of the message. kDivision is the
// ticks per quarter note of the format 1 file, so 480 ticks are one quarter.
constexpr uint16_t kDivision = 480;

// Format 1: a tempo track (tempo change at tick 960, a time signature) and a music
// track that uses running status for its note-ons, note-offs as 0x80 messages, a
// program change, controllers 1 and 7, a dropped controller 64, channel pressure, a
// pitch bend, a sysex and a text meta event.
std::vector<uint8_t> twoTrackFile() {
    MidiTrack tempo;
    // 500000 microseconds per quarter is 120 bpm, so the first 960 ticks (two quarters) last one
    // second. The 0x58 event gives numerator 3 and denominator exponent 2, that is 3/4. Its last
    // byte, 8, comes back as the tempo entry's third field.
    tempo.tempo(0, 500000)
        .event(0, {0xFF, 0x58, 0x04, 3, 2, 24, 8}) // 3/4
        .event(0, {0xFF, 0x03, 0x05, 'T', 'e', 'm', 'p', 'o'})
        .tempo(960, 250000)
        .end();
    MidiTrack music;
    // Absolute ticks from the deltas: everything up to the sysex sits at 0, and the sustain pedal,
    // controller 1 and pressure sit at 240. The note-off, the velocity-0 note-on and the pitch
    // bend sit at 480, the note-on of 67 at 1200, and its note-off and the channel 2 volume at
    // 1680. Controller 1 reuses status 0xB1 from the sustain event, so running status carries
    // across an event that is later dropped.
    music
        .event(0, {0xC1, 2})       // channel 1 program 2
        .event(0, {0x91, 60, 100}) // note-on
        .event(0, {64, 90})        // running status: second note-on
        .event(0, {0xB1, 7, 100})  // volume
        .event(0, {0xF0, 0x03, 0x7E, 0x01, 0xF7})
        .event(240, {0xB1, 64, 127})  // sustain pedal: dropped
        .event(0, {1, 30})            // running status controller 1
        .event(0, {0xD1, 50})         // channel pressure: dropped
        .event(240, {0x81, 60, 0})    // note-off
        .event(0, {0x91, 64, 0})      // note-on velocity 0
        .event(0, {0xE1, 0x10, 0x50}) // pitch bend
        .event(720, {0x91, 67, 80})
        .event(480, {67, 0})    // running status note-off
        .event(0, {0xB2, 7, 0}) // channel 2 has no notes: dropped
        .end();
    // A format 1 file holding both tracks, at 480 ticks per quarter.
    return midiFile(1, kDivision, {tempo, music});
}

// Shared by the build tests. The two names appear in error messages as labels for the MIDI and
// patch files, as the expected texts "in.mid: byte offset 23" and "patches.toml defines programs"
// show, and warnings are appended to the caller's vector.
SongData build(const std::vector<uint8_t>& file, std::vector<std::string>& warnings) {
    const tool::MidiFile midi = tool::ReadMidiFile(file.data(), file.size());
    return tool::BuildSong(midi, testPatches(), "in.mid", "patches.toml", warnings);
}

TEST(MidiBuild, FormatOneFileKeepsEventsTicksAndTempoMap) {
    std::vector<std::string> warnings;
    const SongData built = build(twoTrackFile(), warnings);
    // The song goes through a written image and back, and the image must pass the playback check
    // first, so every assertion below is about decoded data.
    const std::vector<uint8_t> image = WriteSongImage(built);
    SongImageError error;
    ASSERT_TRUE(CheckSongForPlayback(image.data(), image.size(), error)) << error.message();
    const SongData song = DecodeSongImage(image.data(), image.size()).song;

    EXPECT_EQ(song.ticksPerQuarter, kDivision);
    // There are two entries, one per tempo event; the time signature at tick 0 is folded into the
    // first entry rather than making an entry of its own.
    ASSERT_EQ(song.tempos.size(), 2u);
    EXPECT_EQ(song.tempos[0].tick, 0u);
    EXPECT_EQ(song.tempos[0].microsPerQuarter, 500000u);
    EXPECT_EQ(song.tempos[0].numerator, 3);
    EXPECT_EQ(song.tempos[0].denominator, 4);
    EXPECT_EQ(song.tempos[0].third, 8);
    EXPECT_EQ(song.tempos[1].tick, 960u);
    EXPECT_EQ(song.tempos[1].microsPerQuarter, 250000u);
    EXPECT_EQ(song.tempos[1].numerator, 3); // the signature carries over

    // Status bytes 0xC1, 0x91, 0xB1, 0xD1, 0x81 and 0xE1 all carry channel 1 in their low nibble.
    const ChannelTrack& ch = song.channels[1];
    // The expected (tick, pitch, velocity) triples are in order. The 0x81 note-off, the note-on
    // with velocity 0 and the running-status 67 0 all become notes with velocity 0, at ticks 480,
    // 480 and 1680.
    const std::vector<std::tuple<uint32_t, int, int>> notes = {
        {0, 60, 100}, {0, 64, 90}, {480, 60, 0}, {480, 64, 0}, {1200, 67, 80}, {1680, 67, 0}};
    ASSERT_EQ(ch.notes.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(
            std::make_tuple(ch.notes[i].tick, int{ch.notes[i].pitch}, int{ch.notes[i].velocity}),
            notes[i])
            << i;
    }
    ASSERT_EQ(ch.programs.size(), 1u);
    EXPECT_EQ(ch.programs[0].program, 2);
    // Controllers are stored one slot below their number: controller 7 in slot 6 and controller 1
    // in slot 0, while controller 64 gets no entry and is reported in a warning instead.
    ASSERT_EQ(ch.controllers[6].size(), 1u);
    EXPECT_EQ(ch.controllers[6][0].value, 100);
    ASSERT_EQ(ch.controllers[0].size(), 1u);
    // Tick 240 comes from the running-status controller 1 event, which follows the sustain event
    // with delta 0.
    EXPECT_EQ(ch.controllers[0][0].tick, 240u);
    EXPECT_EQ(ch.controllers[0][0].value, 30);
    ASSERT_EQ(ch.pitchBends.size(), 1u);
    // The bend's two data bytes are kept raw, as first and second, in the order they appear in the
    // file.
    EXPECT_EQ(ch.pitchBends[0].tick, 480u);
    EXPECT_EQ(ch.pitchBends[0].first, 0x10);
    EXPECT_EQ(ch.pitchBends[0].second, 0x50);
    // Channel 2's lone volume event does not give channel 2 any notes, and no channel other than 1
    // gains notes.
    for (int other = 0; other < kChannels; ++other) {
        if (other != 1) {
            EXPECT_TRUE(song.channels[other].notes.empty()) << other;
        }
    }
    // The song ends at the last event's tick, 1680, and frames are counted up to it. The 720 ticks
    // at 250000 microseconds per quarter, with 480 ticks per quarter, last 0.375 s, which is
    // 16537.5 frames at 44100 per second, kept as 16537.
    EXPECT_EQ(song.songLength, 1680u);

    // 960 ticks at 120 bpm are one second; 720 more at 240 bpm are three eighths.
    EXPECT_EQ(SongFrames(song), 44100u + 16537u);

    // There is one warning per dropped kind, each with its count, in the order pressure,
    // controller 64, then the channel without notes; the sysex and the text meta event raise none.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("channel pressure dropped (1 event)"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("controller 64 dropped (1 event)"), std::string::npos)
        << warnings[1];
    EXPECT_NE(warnings[2].find("channel 2 has no notes; its 1 other event is dropped"),
              std::string::npos)
        << warnings[2];
}

TEST(MidiBuild, FormatZeroWithoutTempoStartsAtTickZeroAt120Bpm) {
    MidiTrack track;
    // A channel 5 note-on at tick 96 and its note-off at tick 192, at 96 ticks per quarter. There
    // is no tempo event, so the 120 bpm entry at tick 0 comes from the builder.
    track.event(96, {0x95, 50, 70}).event(96, {0x85, 50, 64}).end();
    std::vector<std::string> warnings;
    const SongData song = build(midiFile(0, 96, {track}), warnings);
    ASSERT_EQ(song.tempos.size(), 1u);
    EXPECT_EQ(song.tempos[0].tick, 0u);
    EXPECT_EQ(song.tempos[0].microsPerQuarter, 500000u);
    ASSERT_EQ(song.channels[5].notes.size(), 2u);
    EXPECT_EQ(song.channels[5].notes[1].velocity, 0); // note-off velocity is not kept
    // The lead-in before the first note is kept: 192 ticks at 120 bpm.
    EXPECT_EQ(SongFrames(song), 44100u);
    // Nothing in this file is dropped, so no warning is written.
    EXPECT_TRUE(warnings.empty());
}

// One rejected file: name labels the failure, offset is the byte MidiError::offset() must report,
// and problem is a fragment that what() must contain.
struct MalformedMidi {
    const char* name;
    std::vector<uint8_t> file;
    size_t offset;
    const char* problem;
};

// Writes an MThd chunk of length 6, then the six given header bytes (format, track count and
// division, each a big-endian 16-bit value), then rest. Format sits at offset 8, track count at 10
// and division at 12, which are the offsets the header cases expect.
std::vector<uint8_t> withHeader(std::initializer_list<uint8_t> header,
                                const std::vector<uint8_t>& rest = {}) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    out.insert(out.end(), header);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<uint8_t> oneTrack(const std::vector<uint8_t>& events) {
    // Writes a format 0 header with one track at 96 ticks per quarter, then an MTrk chunk whose
    // length is the size of the event bytes. The 14-byte header, the 4-byte chunk name and the
    // 4-byte length put the first event's delta at offset 22 and its status byte at 23.
    std::vector<uint8_t> out = withHeader({0, 0, 0, 1, 0, 96}, {'M', 'T', 'r', 'k'});
    testing::putBigEndian(out, static_cast<uint32_t>(events.size()), 4);
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

TEST(MidiRead, GeneralMidiSystemMessagesBecomeEventsAmongTheChannelMessages) {
    // The first two sysex messages are recognised and stored with status kSystemMessage, and the
    // third is not one the reader knows, so it leaves no event. The end-of-track meta event is not
    // an event either, which gives four events in all.
    const std::vector<uint8_t> file = oneTrack({
        0, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,                  // General MIDI on
        0, 0x90, 60, 100,                                              //
        10, 0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7,      // master volume 64
        0, 0xF0, 0x04, 0x43, 0x10, 0x4C, 0xF7,                         // another maker's: skipped
        0, 0x80, 60, 0,
        0, 0xFF, 0x2F, 0x00});
    const tool::MidiFile midi = tool::ReadMidiFile(file.data(), file.size());
    ASSERT_EQ(midi.events.size(), 4u);
    EXPECT_EQ(midi.events[0].status, tool::kSystemMessage);
    EXPECT_EQ(midi.events[0].first, tool::kGeneralMidiOn);
    EXPECT_EQ(midi.events[1].status, 0x90);
    EXPECT_EQ(midi.events[2].status, tool::kSystemMessage);
    EXPECT_EQ(midi.events[2].first, tool::kMasterVolume);
    // The master volume keeps its own delta as its tick, 10, and its last data byte, 0x40, as
    // second.
    EXPECT_EQ(midi.events[2].second, 0x40);
    EXPECT_EQ(midi.events[2].tick, 10u);
    EXPECT_EQ(midi.events[3].status, 0x80);
}

// Empty text meta events, each after the longest time delta a file can hold.
std::vector<uint8_t> longDeltas(int count) {
    // Each entry is seven bytes: the delta FF FF FF 7F, which is the largest four-byte
    // variable-length value (268435455 ticks), followed by FF 01 00, an empty text meta event.
    std::vector<uint8_t> events;
    for (int i = 0; i < count; ++i) {
        events.insert(events.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00});
    }
    return events;
}

TEST(MidiBuild, MalformedFilesAreRejectedAtTheirFault) {
    // Track offsets follow oneTrack's layout, with the first delta at 22 and its status at 23. A
    // truncated message or a status byte among the data is reported at 25, where the bad or
    // missing data byte lies, and a meta or sysex event that runs past its end is reported where
    // its data starts (26 and 25). Header faults point at their field (8, 10, 12), a short header
    // at its length field (4), and a cut file at its size. For the tick overflow, 16 deltas reach
    // 4294967280 and the 17th passes 4294967294, so the fault is at that event's status byte, 22 +
    // 7 * 16 + 4.
    const std::vector<MalformedMidi> cases = {
        {"not midi",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         "does not begin with an MThd"},
        {"empty", {}, 0, "does not begin with an MThd"},
        {"RMID without a data chunk",
         {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T', 0, 0, 0, 0},
         12,
         "a RIFF RMID file without a \"data\" chunk"},
        {"RMID chunk past the end",
         {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 9, 0, 0, 0, 1},
         16,
         "the RIFF chunk \"data\" of 9 bytes runs past the end of the RMID file (1 bytes left)"},
        {"RMID holding no MIDI file", testing::rmidFile({'M', 'T', 'r', 'k'}),
         testing::kRmidDataOffset, "data chunk does not begin with an MThd chunk"},
        // Offsets count from the wrapper's first byte.
        {"RMID with a bad track", testing::rmidFile(oneTrack({0, 60, 100})),
         testing::kRmidDataOffset + 23, "no earlier channel message"},
        {"cut in its header",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0},
         10,
         "the file ends after 10 bytes, inside its MThd header chunk"},
        {"only the chunk name", {'M', 'T', 'h', 'd'}, 4, "ends after 4 bytes"},
        {"short header",
         {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1, 0, 96},
         4,
         "needs at least 6"},
        {"format 2", withHeader({0, 2, 0, 1, 0, 96}), 8, "format 2 is not supported"},
        {"format 0, two tracks", withHeader({0, 0, 0, 2, 0, 96}), 10, "exactly one track"},
        {"SMPTE timing", withHeader({0, 1, 0, 1, 0xE7, 0x28}), 12, "SMPTE"},
        {"zero division", withHeader({0, 1, 0, 1, 0, 0}), 12, "0 ticks per quarter note"},
        {"missing track",
         withHeader({0, 1, 0, 2, 0, 96}, {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0}), 26,
         "announces 2 tracks but the file ends after 1"},
        {"chunk past the end", withHeader({0, 0, 0, 1, 0, 96}, {'M', 'T', 'r', 'k', 0, 0, 1, 0, 0}),
         18, "runs past the end of the file"},
        {"long delta", oneTrack({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1}), 22,
         "longer than four bytes"},
        {"truncated message", oneTrack({0, 0x90, 60}), 25,
         "ends in the middle of a channel message"},
        {"data byte first", oneTrack({0, 60, 100}), 23, "no earlier channel message"},
        {"status in data", oneTrack({0, 0x90, 60, 0x90}), 25,
         "note-on message has its top bit set"},
        {"system common", oneTrack({0, 0xF2, 0, 0}), 23, "0xF2 is not allowed"},
        {"meta past the end", oneTrack({0, 0xFF, 0x01, 0x09, 'a'}), 26,
         "runs past the end of its track"},
        {"bad tempo length", oneTrack({0, 0xFF, 0x51, 0x02, 1, 2}), 23,
         "holds 2 bytes instead of 3"},
        {"bad signature length", oneTrack({0, 0xFF, 0x58, 0x02, 4, 2}), 23,
         "holds 2 bytes instead of 4"},
        {"sysex past the end", oneTrack({0, 0xF0, 0x05, 1}), 25,
         "sysex event of 5 bytes runs past"},
        // Seventeen of the longest time deltas pass the last tick the song can hold.
        {"tick overflow", oneTrack(longDeltas(17)), 22 + 7 * 16 + 4, "lies beyond tick 4294967294"},
    };
    // Each case must throw MidiError. A normal return records a failure, and any other exception
    // escapes and fails the whole test.
    for (const MalformedMidi& c : cases) {
        try {
            tool::ReadMidiFile(c.file.data(), c.file.size());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const MidiError& e) {
            EXPECT_EQ(e.offset(), c.offset) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// A MIDI file saved in a RIFF RMID wrapper is the same song as the file alone.
TEST(MidiBuild, AnRmidWrapperHoldsTheSameSong) {
    const std::vector<uint8_t> plain = twoTrackFile();
    const std::vector<uint8_t> wrapped = testing::rmidFile(plain);
    // Only the wrapped bytes are recognised as RMID.
    EXPECT_TRUE(tool::IsRmidFile(wrapped.data(), wrapped.size()));
    EXPECT_FALSE(tool::IsRmidFile(plain.data(), plain.size()));
    std::vector<std::string> plainWarnings;
    std::vector<std::string> wrappedWarnings;
    // The written images are compared byte for byte, so unwrapping changes nothing in the song,
    // and the warnings must match as well.
    EXPECT_EQ(WriteSongImage(build(wrapped, wrappedWarnings)),
              WriteSongImage(build(plain, plainWarnings)));
    EXPECT_EQ(wrappedWarnings, plainWarnings);
}

TEST(MidiBuild, WhatTheSongCannotHoldIsRejectedWithItsOffset) {
    struct Case {
        const char* name;
        MidiTrack track;
        const char* problem;
    };
    // The tempo and signature events have their status byte at 23. The program change follows the
    // four-byte note-on at 22..25, so its status byte is at 27. A denominator byte of 8 means 2^8,
    // and the expected message shows that testPatches() defines programs 0..2, so program 3 has no
    // patch.
    const std::vector<Case> cases = {
        {"zero tempo", MidiTrack().tempo(0, 0).event(0, {0x90, 60, 1}),
         "in.mid: byte offset 23: a tempo of 0 microseconds per quarter note"},
        {"huge denominator",
         MidiTrack().event(0, {0xFF, 0x58, 0x04, 4, 8, 24, 8}).event(0, {0x90, 60, 1}),
         "byte offset 23: a time signature denominator of 2^8"},
        {"program without patch", MidiTrack().event(0, {0x90, 60, 1}).event(0, {0xC0, 3}),
         "in.mid: byte offset 27: program change to 3 on channel 0 at tick 0, but patches.toml "
         "defines programs 0..2"},
    };
    for (const Case& c : cases) {
        // The case is const, so end() is called on a copy of its track.
        MidiTrack track = c.track;
        const std::vector<uint8_t> file = midiFile(0, 96, {track.end()});
        std::vector<std::string> warnings;
        // The fault may be raised while building the song or while writing the image, so both
        // ToolError and SongWriteError are accepted and only the message is checked.
        try {
            WriteSongImage(build(file, warnings));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos)
                << c.name << ": " << e.what();
        } catch (const SongWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(MidiBuild, APatchSetWithoutPatchesIsRejected) {
    const std::vector<uint8_t> file = midiFile(0, 96, {MidiTrack().event(0, {0x90, 60, 1}).end()});
    const tool::MidiFile midi = tool::ReadMidiFile(file.data(), file.size());
    tool::PatchSet empty;
    // The globals are filled so that the empty patch list is the only thing missing.
    empty.globals = testing::quietGlobals();
    std::vector<std::string> warnings;
    try {
        tool::BuildSong(midi, empty, "in.mid", "patches.toml", warnings);
        ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("patches.toml: defines no [[patch]]"),
                  std::string::npos)
            << e.what();
    }
}

TEST(MidiBuild, EmbeddingSourceHoldsEveryByte) {
    // These bytes lie on both sides of 0x7f/0x80 and at both ends of the range. Each is written as
    // lowercase two-digit hex followed by a comma, the last one included, all on one line, and the
    // size constant equals the byte count.
    const std::vector<uint8_t> image = {0x00, 0x7f, 0x80, 0xff};
    const std::string source = tool::EmbeddedSongSource(image);
    EXPECT_NE(source.find("kEmbeddedSong[] = {\n0x00,0x7f,0x80,0xff,\n};"), std::string::npos)
        << source;
    EXPECT_NE(source.find("kEmbeddedSongSize = 4;"), std::string::npos);
}

} // namespace
} // namespace minnow

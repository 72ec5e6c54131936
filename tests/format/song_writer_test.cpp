// The song writer's byte layout and its refusals.
#include "format/song_writer.h"

#include <gtest/gtest.h>

namespace minnow {
namespace {

// Bytes of channel 0's track in an image with no tempo entries.
std::vector<uint8_t> channelZero(const std::vector<uint8_t>& image, size_t bytes) {
    // The header is three words (ticks per quarter note, song length, tempo count), so offset 12
    // is channel 0's first byte only when that count is zero.
    return {image.begin() + 12, image.begin() + 12 + static_cast<long>(bytes)};
}

TEST(WriteSongImage, NoteListIsPlanarAndDeltaCoded) {
    SongData song;
    // Ticks 0x010203 apart; the pitch falls by one (a delta byte of 255).
    song.channels[0].notes = {{5, 60, 100}, {5 + 0x010203, 59, 0}};
    const auto image = WriteSongImage(song);
    // Each plane holds one byte per note in note order. Deltas start from tick 0, so the first
    // note's time bytes are its absolute tick, 5.
    const std::vector<uint8_t> expected = {
        2,    0,    0, 0,    // note count
        5,    0x03,          // time delta bits 0-7
        0,    0x02,          // bits 8-15
        0,    0x01,          // bits 16-23
        60,   255,           // pitch: 60, then 60 - 1
        100,  156,           // velocity: 100, then 100 + 156 = 0 (mod 256)
        0,    0,    0, 0,    // program count
        0,    0,    0, 0,    // pitch-bend count
    };
    EXPECT_EQ(channelZero(image, expected.size()), expected);
    // The song length is the last event's absolute tick, 5 + 0x010203 = 66056, not its delta.
    EXPECT_EQ(ReadWord(image.data() + 4), 5u + 0x010203u); // song length: last event
}

TEST(WriteSongImage, TempoListKeepsWholeWordsAndSignatureBytes) {
    SongData song;
    song.tempos = {{0, 371519, 4, 4, 8}, {256, 500000, 3, 8, 24}};
    const auto image = WriteSongImage(song);
    EXPECT_EQ(ReadWord(image.data() + 8), 2u);
    const uint8_t* list = image.data() + 12;
    // Tick deltas 0 and 256 are split into planes: list[0..1] hold the low bytes 0 and 0,
    // list[2..3] hold 0 and 1, and list[4..5] the top bytes. Tempo words follow whole at 6 and 10.
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 0);   // 256 = 0x100: bits 0-7
    EXPECT_EQ(list[3], 1);   // bits 8-15
    EXPECT_EQ(ReadWord(list + 6), 371519u);
    EXPECT_EQ(ReadWord(list + 10), 500000u);
    // Signature bytes are planar too: list[14..15] hold each entry's first byte (4, 3), then come
    // (4, 8), then (8, 24).
    EXPECT_EQ(list[14], 4);
    EXPECT_EQ(list[15], 3);
    EXPECT_EQ(list[16], 4);
    EXPECT_EQ(list[17], 8);
    EXPECT_EQ(list[18], 8);
    EXPECT_EQ(list[19], 24);
}

TEST(WriteSongImage, OrdersEachListByTickKeepingOrderWithinATick) {
    SongData song;
    // A stable sort by tick gives the 60 and 64 note-ons at tick 0, then the 64 and 60 note-offs
    // at tick 10, each pair in its given order.
    song.channels[0].notes = {{10, 64, 0}, {0, 60, 90}, {0, 64, 80}, {10, 60, 0}};
    const auto image = WriteSongImage(song);
    // The notes start after 12 header bytes and the note count word; the tick planes are
    // notes[0..3], [4..7] and [8..11], so the pitch plane starts at 12.
    const uint8_t* notes = image.data() + 16;
    EXPECT_EQ(notes[0], 0);
    EXPECT_EQ(notes[1], 0);
    EXPECT_EQ(notes[2], 10);
    EXPECT_EQ(notes[3], 0);
    // Pitch deltas: 60, +4, +0 (the 64 off), -4.
    const uint8_t pitches[] = {60, 4, 0, 252};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(notes[12 + i], pitches[i]) << i;
    }
}

TEST(WriteSongImage, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* name;
        void (*change)(SongData&);
    } cases[] = {
        {"pitch above 127",
         [](SongData& s) {
             s.channels[1].notes = {{0, 128, 1}};
         }},
        {"controller above 127",
         [](SongData& s) {
             s.channels[1].notes = {{0, 1, 1}};
             s.channels[1].controllers[6] = {{0, 200}};
         }},
        {"reserved tick",
         [](SongData& s) {
             // 0xFFFFFFFF is the reserved tick, so no event may sit there.
             s.tempos = {{0xFFFFFFFFu, 1}};
         }},
        {"events without notes",
         [](SongData& s) {
             s.channels[3].programs = {{0, 3}};
         }},
        {"tempo too large even at half",
         [](SongData& s) {
             s.tempos = {{0, 2 * 9739154 + 2}};
         }},
        {"slow stretch past the last tick",
         [](SongData& s) {
             s.tempos = {{0, 9739155}};
             s.channels[1].notes = {{0, 1, 1}, {0x80000000u, 1, 0}};
         }},
        {"every pitch held across a long gap",
         [](SongData& s) {
             for (uint8_t pitch = 0; pitch < 128; ++pitch) {
                 s.channels[1].notes.push_back({0, pitch, 1});
             }
             // 0x1000000 is one more than a three-byte delta can hold.
             s.channels[1].notes.push_back({0x1000000, 5, 0});
         }},
        {"zero ticks per quarter", [](SongData& s) { s.ticksPerQuarter = 0; }},
        {"global settings too large", [](SongData& s) { s.globalSettings.resize(16385); }},
    };
    for (const Case& c : cases) {
        SongData song;
        c.change(song);
        // Each case starts from a default SongData, so the one change alone must make the writer
        // throw.
        EXPECT_THROW(WriteSongImage(song), SongWriteError) << c.name;
    }
}

TEST(WriteSongImage, TrailerAndBlocksFollowTheTracks) {
    SongData song;
    song.globalSettings = {1, 2};
    song.patchBank = {9};
    song.trailer = std::vector<uint8_t>{7, 7, 7};
    const auto image = WriteSongImage(song);
    const std::vector<uint8_t> tail(image.end() - 18, image.end());
    // Global size 2 and its bytes, bank size 1 and its byte, then trailer length 3 and its bytes.
    const std::vector<uint8_t> expected = {2, 0, 0, 0, 1, 2, 1, 0, 0, 0, 9, 3, 0, 0, 0, 7, 7, 7};
    EXPECT_EQ(tail, expected);
    // 12 header bytes, 16 channels that are each a zero note count word, and the 18-byte tail: the
    // writer adds nothing else.
    EXPECT_EQ(image.size(), 12u + 16u * 4u + 18u);
}

} // namespace
} // namespace minnow

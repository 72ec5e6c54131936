// Song image parsing and validation, on images made with the song writer.
#include "format/song_image.h"

#include <gtest/gtest.h>

#include "format/song_validate.h"
#include "format/song_writer.h"

namespace minnow {
namespace {

// Appends the value as four bytes, least significant first; 0x010203 becomes 03 02 01 00.
void putWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A header, no tempo, sixteen empty tracks, then the two block sizes as given.
std::vector<uint8_t> bareImage(uint32_t globalSize, uint32_t bankSize) {
    std::vector<uint8_t> image;
    // The header words in order are ticks per quarter note, song length and tempo entry count. A
    // count of zero puts channel 0's track at offset 12.
    putWord(image, 96);
    putWord(image, 0);
    putWord(image, 0);
    // An empty channel track is only its note count word of zero, so the two block sizes start at
    // 12 + 16 * 4 = 76.
    for (int ch = 0; ch < kChannels; ++ch) {
        putWord(image, 0);
    }
    putWord(image, globalSize);
    // A size over the limit gets only its size word and no payload. The refusing cases therefore
    // test the size check alone, and the vector never grows by gigabytes.
    if (globalSize <= 16384) {
        image.resize(image.size() + globalSize, 0);
    }
    putWord(image, bankSize);
    if (bankSize <= 1048576) {
        image.resize(image.size() + bankSize, 0);
    }
    return image;
}

SongData smallSong() {
    SongData song;
    song.ticksPerQuarter = 128;
    // Tempo entries at ticks 0 and 512; the second also carries three signature bytes.
    song.tempos.push_back({0, 371519});
    song.tempos.push_back({512, 400000, 3, 4, 8});
    ChannelTrack& bass = song.channels[2];
    bass.notes = {{0, 36, 100}, {64, 36, 0}, {64, 40, 90}, {128, 40, 0}};
    bass.programs = {{0, 2}};
    bass.controllers[2] = {{0, 10}, {256, 20}};
    ChannelTrack& lead = song.channels[5];
    lead.notes = {{32, 72, 127}, {96, 72, 0}};
    lead.pitchBends = {{40, 0, 64}};
    song.globalSettings.assign(22, 7);
    song.patchBank.assign(100, 3);
    song.trailer = std::vector<uint8_t>{1, 2, 3};
    return song;
}

TEST(ParseSongImage, FindsEveryListOfAWrittenSong) {
    const std::vector<uint8_t> image = WriteSongImage(smallSong());
    SongDirectory dir;
    ASSERT_TRUE(ParseSongImage(image.data(), dir));

    EXPECT_EQ(dir.ticksPerQuarter, 128u);
    EXPECT_EQ(dir.tickDivisor, 1280000u);
    // 512 is the tempo change's tick, later than any channel event (last note at 128, last
    // controller at 256), so the song length counts tempo entries too.
    EXPECT_EQ(dir.songLength, 512u);
    EXPECT_EQ(dir.tempo.count, 2u);
    // The tempo list starts right after the 12-byte header.
    EXPECT_EQ(dir.tempo.data, image.data() + 12);

    // Channels 0 and 1 are empty tracks of four bytes each.
    const uint8_t* channel2 = image.data() + 12 + 20 + 8;
    // Channel 2 begins at 12 + 20 + 8 = 40. Each tempo entry takes 10 bytes (three tick-delta
    // bytes, a tempo word and three signature bytes), and the two empty channels take 4 bytes
    // each.
    EXPECT_EQ(dir.channels[0].notes.count, 0u);
    EXPECT_EQ(dir.channels[1].notes.count, 0u);
    EXPECT_EQ(dir.channels[2].notes.count, 4u);
    EXPECT_EQ(dir.channels[2].notes.data, channel2 + 4);
    EXPECT_EQ(dir.channels[2].programs.count, 1u);
    // Each of the four notes takes 5 bytes (three tick planes, pitch and velocity), so 20 note
    // bytes and the 4-byte program count word come before the program entries.
    EXPECT_EQ(dir.channels[2].programs.data, channel2 + 4 + 20 + 4);
    EXPECT_EQ(dir.channels[2].pitchBends.count, 0u);
    EXPECT_EQ(dir.channels[2].controllers[2].count, 2u);
    EXPECT_EQ(dir.channels[5].notes.count, 2u);
    EXPECT_EQ(dir.channels[5].pitchBends.count, 1u);

    // The blocks sit at the end, followed by the trailer that nothing reads.
    const size_t bankAt = image.size() - 4 - 3 - 100;
    // Counting back from the end: the 3 trailer bytes, their 4-byte length word, then the 100-byte
    // patch bank.
    EXPECT_EQ(dir.patchBank, image.data() + bankAt);
    // The 22 global bytes sit before the bank's 4-byte size word.
    EXPECT_EQ(dir.globalSettings, image.data() + bankAt - 4 - 22);

    SongImageError error;
    EXPECT_TRUE(ValidateSongImage(image.data(), image.size(), error)) << error.message();
}

TEST(ParseSongImage, EmptyTempoListPutsChannelZeroAtOffsetTwelve) {
    SongData song;
    song.channels[0].notes = {{0, 60, 1}};
    const std::vector<uint8_t> image = WriteSongImage(song);
    SongDirectory dir;
    ASSERT_TRUE(ParseSongImage(image.data(), dir));
    EXPECT_EQ(dir.tempo.count, 0u);
    // With no tempo entries, offset 12 holds channel 0's note count, here 1, and its notes start
    // at 16.
    EXPECT_EQ(ReadWord(image.data() + 12), 1u);
    EXPECT_EQ(dir.channels[0].notes.data, image.data() + 16);
}

// Both limits are inclusive: 16384 bytes of global settings and 1048576 bytes of patch bank.
TEST(ParseSongImage, BlockSizeLimits) {
    struct Case {
        uint32_t globalSize;
        uint32_t bankSize;
        bool accepted;
    } cases[] = {
        {0, 0, true},
        {16384, 1048576, true},
        {16385, 0, false},
        {0, 1048577, false},
        {0x80000000u, 0, false}, // top bit set: negative
        {0, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = bareImage(c.globalSize, c.bankSize);
        SongDirectory dir;
        // Parsing and validation must agree on every case. ParseSongImage gets no size, so it must
        // refuse on the size word alone.
        EXPECT_EQ(ParseSongImage(image.data(), dir), c.accepted) << c.globalSize << " " << c.bankSize;
        SongImageError error;
        EXPECT_EQ(ValidateSongImage(image.data(), image.size(), error), c.accepted)
            << c.globalSize << " " << c.bankSize << ": " << error.message();
    }
}

TEST(ParseSongImage, ZeroGlobalSizeIsFollowedDirectlyByTheBankSize) {
    const std::vector<uint8_t> image = bareImage(0, 5);
    SongDirectory dir;
    ASSERT_TRUE(ParseSongImage(image.data(), dir));
    // globalSettings points just past its size word even when empty, so the next 4 bytes are the
    // bank's size word.
    EXPECT_EQ(dir.globalSettings + 4, dir.patchBank);
    // bareImage writes no trailer, so the 5 bank bytes end the image.
    EXPECT_EQ(dir.patchBank, image.data() + image.size() - 5);
}

TEST(ParseSongImage, FailedBankSizeKeepsWhatWasReadBefore) {
    // 0x90000000 is above the bank limit, so bareImage writes no bank bytes after that word.
    const std::vector<uint8_t> image = bareImage(3, 0x90000000u);
    SongDirectory dir;
    // Parsing fills the directory in image order and stops at the first refusal: the header and
    // globals are set, and the bank pointer stays null.
    EXPECT_FALSE(ParseSongImage(image.data(), dir));
    EXPECT_EQ(dir.ticksPerQuarter, 96u);
    EXPECT_NE(dir.globalSettings, nullptr);
    EXPECT_EQ(dir.patchBank, nullptr);
}

TEST(ValidateSongImage, EveryTruncationIsRejectedWithItsField) {
    const std::vector<uint8_t> image = WriteSongImage(smallSong());
    // The trailer is not part of the song: dropping it leaves a valid image.
    const size_t songEnd = image.size() - 7;
    // songEnd drops the trailer's 4-byte length word and its 3 bytes. Every shorter prefix, down
    // to zero bytes, must fail and report a field and an offset within the bytes given.
    for (size_t size = 0; size < songEnd; ++size) {
        SongImageError error;
        ASSERT_FALSE(ValidateSongImage(image.data(), size, error)) << size;
        EXPECT_FALSE(error.field.empty());
        EXPECT_LE(error.offset, size);
        EXPECT_NE(error.message().find("byte offset"), std::string::npos);
    }
    SongImageError error;
    EXPECT_TRUE(ValidateSongImage(image.data(), songEnd, error)) << error.message();
}

TEST(ValidateSongImage, NamesTheFaultyFieldAndOffset) {
    const std::vector<uint8_t> good = WriteSongImage(smallSong());
    SongDirectory dir;
    ParseSongImage(good.data(), dir);
    // The note data pointer minus 4 gives the offset of channel 2's note count word.
    const size_t channel2 = static_cast<size_t>(dir.channels[2].notes.data - good.data()) - 4;
    // The pitch plane follows the count word and three tick planes of four bytes each, one byte
    // per note.
    const size_t pitchPlane = channel2 + 4 + 3 * 4;
    // The first tempo word follows the three tick planes of the two tempo entries: 12 + 6 = 18.
    const size_t tempoWord = 12 + 3 * 2;

    // Each case overwrites good bytes at the given offset. For example, {0,0,0,1} at 0 makes ticks
    // per quarter 0x01000000, and 100 as channel 2's second pitch delta makes 36 + 100 = 136.
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        std::string field;
        size_t offset;
    } cases[] = {
        {"zero ticks", 0, {0, 0, 0, 0}, "ticks per quarter note", 0},
        {"ticks too large", 0, {0, 0, 0, 1}, "ticks per quarter note", 0},
        {"tempo too large", tempoWord, {0xFF, 0xFF, 0xFF, 0x00}, "tempo list", tempoWord},
        {"note count runs past the end", channel2, {0xFF, 0xFF, 0, 0}, "channel 2 note list",
         channel2 + 4},
        {"pitch above 127", pitchPlane, {200}, "channel 2 note list", pitchPlane},
        {"second pitch wraps above 127", pitchPlane + 1, {100}, "channel 2 note list",
         pitchPlane + 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<long>(c.at));
        SongImageError error;
        EXPECT_FALSE(ValidateSongImage(image.data(), image.size(), error)) << c.name;
        EXPECT_EQ(error.field, c.field) << c.name << ": " << error.message();
        EXPECT_EQ(error.offset, c.offset) << c.name << ": " << error.message();
    }
}

TEST(ValidateSongImage, RejectsTicksThatReachTheReservedValue) {
    SongData song;
    for (uint32_t i = 0; i <= 256; ++i) {
        // Each gap is 0xFFFFFF, the largest three-byte delta, so the 257th note lands on 256 *
        // 0xFFFFFF = 0xFFFFFF00.
        song.channels[0].notes.push_back({i * 0xFFFFFFu, 60, 0});
    }
    // With 0xFFFFFFFF reserved, this note's delta is 0xFE.
    song.channels[0].notes.push_back({0xFFFFFFFEu, 60, 0}); // the last tick there is
    std::vector<uint8_t> image = WriteSongImage(song);
    SongImageError error;
    EXPECT_TRUE(ValidateSongImage(image.data(), image.size(), error)) << error.message();

    // A maximal last gap carries the running tick past 2^32 - 1.
    SongDirectory dir;
    ParseSongImage(image.data(), dir);
    // Turns the parsed pointer into one into the mutable vector through its offset.
    uint8_t* notes = image.data() + (dir.channels[0].notes.data - image.data());
    for (int plane = 0; plane < 3; ++plane) {
        // Each tick plane holds 258 bytes, one per note. Setting the last note's three bytes to
        // 0xFF makes its delta 0xFFFFFF, so the running tick reaches 0xFFFFFF00 + 0xFFFFFF, past
        // 2^32 - 1.
        notes[plane * 258 + 257] = 0xFF;
    }
    EXPECT_FALSE(ValidateSongImage(image.data(), image.size(), error));
    EXPECT_EQ(error.field, "channel 0 note list");
}

} // namespace
} // namespace minnow

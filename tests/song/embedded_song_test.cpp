// minnow-tool and the player programs carry exactly the bytes of the song file (the
// programs packed, with Nightglass's banner), and they make a song of the promised
// shape.
#include "song/embedded_song.h"

#include "format/player_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "format/song_image.h"
#include "format/song_validate.h"

namespace minnow {
namespace {

TEST(EmbeddedSong, HoldsExactlyTheSongFile) {
    std::ifstream file(MINNOW_SONG_FILE, std::ios::binary);
    ASSERT_TRUE(file) << MINNOW_SONG_FILE;
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // The size is checked first because the three-iterator std::equal would otherwise read beyond
    // kEmbeddedSong.
    ASSERT_EQ(bytes.size(), kEmbeddedSongSize);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kEmbeddedSong));
}

TEST(EmbeddedSong, PlayerProgramsCarryTheSongFileFromAFractionOfItsSize) {
    struct Case {
        const char* program;
        bool fixedSeed;
    };
    // The plain player's seed setting comes from the build through MINNOW_PLAYER_FIXED, while the
    // fixed-seed player must always report a fixed seed.
    const Case cases[] = {{MINNOW_PLAYER, MINNOW_PLAYER_FIXED}, {MINNOW_FIXED_SEED_PLAYER, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::ifstream file(c.program, std::ios::binary);
        ASSERT_TRUE(file);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        CarriedSong song;
        std::string error;
        ASSERT_TRUE(ReadPlayerProgram(bytes, song, error)) << error;
        // The four-iterator form also fails on a length difference; the size is still checked on
        // its own for a clearer message.
        EXPECT_TRUE(std::equal(song.image.begin(), song.image.end(), kEmbeddedSong,
                               kEmbeddedSong + kEmbeddedSongSize));
        EXPECT_EQ(song.image.size(), kEmbeddedSongSize);
        EXPECT_EQ(song.bannerTexts,
                  (std::vector<std::string>{"\n\nNow Playing: 'Nightglass' by lumen\n",
                                            "\nhi guys&gals\n", "enjoy.\n"}));
        EXPECT_EQ(song.fixedSeed, c.fixedSeed);
        if (c.fixedSeed) {
            EXPECT_EQ(song.seed, static_cast<uint32_t>(MINNOW_TEST_SEED));
        }
        // contentBytes must stay below a quarter of the song image's size.
        EXPECT_LT(song.contentBytes, kEmbeddedSongSize / 4) << "the song hardly packs";
    }
}

TEST(EmbeddedSong, HasTheShapeOfNightglass) {
    SongImageError error;
    ASSERT_TRUE(ValidateSongImage(kEmbeddedSong, kEmbeddedSongSize, error)) << error.message();
    SongDirectory song;
    ASSERT_TRUE(ParseSongImage(kEmbeddedSong, song));
    EXPECT_EQ(song.ticksPerQuarter, 128u);
    ASSERT_EQ(song.tempo.count, 1u);
    EXPECT_EQ(ReadWord(song.tempo.data + 3), 371519u);
    EXPECT_EQ(song.tempo.data[7], 4); // 4/4
    EXPECT_EQ(song.tempo.data[8], 4);
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelLists& lists = song.channels[ch];
        // Channels 14 and up must be empty, and every lower channel must have notes.
        if (ch >= 14) {
            EXPECT_EQ(lists.notes.count, 0u) << ch;
            continue;
        }
        EXPECT_GT(lists.notes.count, 0u) << ch;
        // One program entry at tick 0 selecting the channel's own number.
        ASSERT_EQ(lists.programs.count, 1u) << ch;
        EXPECT_EQ(EntryDelta(lists.programs.data, 1, 0), 0u) << ch;
        EXPECT_EQ(lists.programs.data[3], ch) << ch;
        EXPECT_EQ(lists.pitchBends.count, 0u) << ch;
    }
    int channelsWithLowControllers = 0;
    for (const ChannelLists& lists : song.channels) {
        // Each comparison counts as 0 or 1, so the sum is the number of channels with any entry in
        // controller slots 0 to 2.
        channelsWithLowControllers += lists.controllers[0].count + lists.controllers[1].count +
                                          lists.controllers[2].count >
                                      0;
    }
    EXPECT_GE(channelsWithLowControllers, 3);
    // About two and a half to three minutes at this tempo.
    const double seconds = song.songLength * 371519e-6 / 128.0;
    EXPECT_GT(seconds, 145.0);
    EXPECT_LT(seconds, 185.0);
}

} // namespace
} // namespace minnow

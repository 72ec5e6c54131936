// `info` describes a song and prints its patches and global settings in the patch
// file form; that text, read back as a patch file, rebuilds the same bank and
// settings byte for byte.
#include "format/song_check.h"
#include "format/song_decode.h"
#include "song/embedded_song.h"
#include "tests/tools/tool_fixture.h"
#include "tools/cli/info.h"
#include "tools/compose/patch_text.h"

#include <gtest/gtest.h>

namespace minnow {
namespace {

// A patch set that exercises names, numbers without names and long global settings.
tool::PatchSet richPatches() {
    // The odd patch is appended after the shared test patches, so the round trip has to keep every
    // program in order for the written banks to compare equal.
    tool::PatchSet set = testing::testPatches();
    PatchData odd = tool::DefaultPatch();
    odd.voice[kOscillator1] = 7; // a mode value without a name
    odd.voice[kLfo1 + 1] = 5;    // a flag value above 1
    odd.voice[kRouting] = 2;
    odd.channel[kChannelCompressor] = 1;
    // A zero polyphony has to come back from the printed text as zero, like any other field.
    odd.polyphony = 0;
    // Entries of 255 and a zero amount sit at the ends of a byte's range; the parsed text has to
    // give back these exact bytes.
    odd.modulations = {{12, 100, kEnvelope1 + 5}, {13, 0, 84}, {255, 255, 255}, {0, 64, 0}};
    set.patches.push_back(odd);
    // The three appended bytes make the global settings longer than the test set's, so the parsed
    // settings must match in length as well as content.
    set.globals.insert(set.globals.end(), {200, 0, 17});
    return set;
}

std::vector<uint8_t> imageWith(const tool::PatchSet& set) {
    SongData song = testing::testSong();
    // Only the bank and the global settings are replaced; the rest of the image is the test song,
    // and the bank is in the layout WritePatchBank itself produces.
    song.patchBank = WritePatchBank(set.patches);
    song.globalSettings = set.globals;
    return WriteSongImage(song);
}

TEST(Info, PrintedPatchesRebuildTheSameBankAndSettings) {
    const tool::PatchSet set = richPatches();
    const std::vector<uint8_t> image = imageWith(set);
    const std::string text = tool::SongInfo(image.data(), image.size(), "rich.song");
    const tool::PatchSet back = tool::ParsePatchText(text);
    // The two sets are compared through the bytes WritePatchBank makes of them, and the printed
    // text is shown on failure.
    EXPECT_EQ(WritePatchBank(back.patches), WritePatchBank(set.patches)) << text;
    EXPECT_EQ(back.globals, set.globals);
    // The bank came from WritePatchBank, so SongInfo must not flag its layout.
    EXPECT_EQ(text.find("# note:"), std::string::npos) << "the writer's layout needs no note";
}

TEST(Info, EmbeddedSongRoundTrips) {
    const std::string text = tool::SongInfo(kEmbeddedSong, kEmbeddedSongSize, "embedded");
    const tool::PatchSet back = tool::ParsePatchText(text);
    const DecodedSong song = DecodeSongImage(kEmbeddedSong, kEmbeddedSongSize);
    EXPECT_EQ(back.globals, song.song.globalSettings);
    // The raw bank bytes are compared only when no layout note was printed; with a note, only the
    // decoded patches have to agree.
    if (text.find("# note:") == std::string::npos) {
        EXPECT_EQ(WritePatchBank(back.patches), song.song.patchBank);
    }
    // Whatever the layout, the parsed patches rewrite to the same bytes as the patches decoded
    // straight from the embedded bank.
    EXPECT_EQ(WritePatchBank(back.patches),
              WritePatchBank(tool::DecodePatchBank(song.song.patchBank.data())));
}

TEST(Info, ABankInAnotherLayoutGetsANoteAndTheSamePatches) {
    SongData song = testing::testSong();
    // Seven zero bytes after the last patch take the bank out of the writer's layout, while the
    // check below shows the image still passes CheckSongForPlayback.
    song.patchBank.insert(song.patchBank.end(), 7, 0); // bytes after the last patch
    const std::vector<uint8_t> image = WriteSongImage(song);
    SongImageError error;
    ASSERT_TRUE(CheckSongForPlayback(image.data(), image.size(), error)) << error.message();
    const std::string text = tool::SongInfo(image.data(), image.size(), "padded.song");
    EXPECT_NE(text.find("# note: this bank is not laid out as build lays banks out"),
              std::string::npos);
    const tool::PatchSet back = tool::ParsePatchText(text);
    // The trailing bytes are not carried into the text: the parsed patches write exactly the test
    // set's bank.
    EXPECT_EQ(WritePatchBank(back.patches), WritePatchBank(testing::testPatches().patches));
}

TEST(Info, SummaryNamesHeaderTempoChannelsAndDuration) {
    const SongData song = testing::testSong();
    const std::vector<uint8_t> image = WriteSongImage(song);
    const std::string text = tool::SongInfo(image.data(), image.size(), "test.song");
    const std::vector<std::string> lines = {
        "# minnow song: test.song, " + std::to_string(image.size()) + " bytes\n",
        "# ticks per quarter note: 96\n",
        "# song length: 610 ticks stored; events from tick 0 to tick 610\n",
        "#   tick 0: 400000 us per quarter note (150.000 bpm), 4/4, third byte 8\n",
        "#   tick 384: 300000 us per quarter note (200.000 bpm), 4/4, third byte 8\n",
        "#    0         8         8      0     0     0     0     0     0     0     0  0@0 2@400\n",
        "#    3         3         3      1    25     0     0     0     0     0     0  1@0\n",
        "#   no notes: channels 1 2 4 5 6 7 8 9 10 11 12 13 14 15\n",
        "# global settings: 22 bytes; patch bank: 276 bytes, 3 programs\n",
    };
    // Each expected line is searched for anywhere in the text, so their order is not checked.
    for (const std::string& line : lines) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    }
    // 384 ticks at 400,000 us and 226 at 300,000 us per quarter of 96 ticks.
    const uint64_t frames = (384ull * 400000 * 441 + 226ull * 300000 * 441) / 960000;
    EXPECT_EQ(SongFrames(song), frames);
    char duration[64];
    // The expected text stops after the frame count, so whatever follows it inside the parenthesis
    // is left free.
    std::snprintf(duration, sizeof duration, "# duration: %.3f s (%llu frames", frames / 44100.0,
                  static_cast<unsigned long long>(frames));
    EXPECT_NE(text.find(duration), std::string::npos) << duration << "\n" << text;
}

} // namespace
} // namespace minnow

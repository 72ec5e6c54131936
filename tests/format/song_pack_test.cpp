// The packer and the decoders: every input comes back exactly, with the player's
// decoder reading no byte past the packed data and the checked one surviving any
// bytes; and the build's writer of the player's song refuses a song that the tools'
// checker rejects.
#include "format/song_pack.h"

#include "format/player_program.h"
#include "format/song_unpack.h"
#include "format/song_writer.h"
#include "tests/tools/tool_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace minnow {
namespace {

using testing::TempFolder;

// Unpacks from a copy with a margin of bytes that the decoder must not need.
std::vector<uint8_t> unpack(const std::vector<uint8_t>& packed, size_t size, size_t& read) {
    std::vector<uint8_t> padded = packed;
    padded.resize(packed.size() + 64, 0xA5);
    std::vector<uint8_t> out(size, 0x5A);
    read = UnpackSong(padded.data(), out.data(), out.size());
    return out;
}

std::vector<uint8_t> songFile() {
    std::ifstream in(std::string(MINNOW_SOURCE_DIR) + "/song/nightglass.song", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SongPack, EveryKindOfInputUnpacksExactly) {
    std::mt19937 random(7);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> bytes(n);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        return bytes;
    };
    std::vector<uint8_t> pattern(20000);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<uint8_t>(i % 7 == 0 ? i / 7 : 0); // planes and zero runs
    }
    std::vector<uint8_t> mixed = noise(3000);
    mixed.insert(mixed.end(), 5000, 0);
    mixed.insert(mixed.end(), mixed.begin() + 100, mixed.begin() + 2100); // far copy
    mixed.push_back(0xFF);
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"two equal bytes", {0, 0}},
        {"all zeros", std::vector<uint8_t>(70000, 0)},
        {"all 0xFF", std::vector<uint8_t>(4096, 0xFF)},
        {"noise", noise(10000)},
        {"pattern", pattern},
        {"noise, zeros and a far copy", mixed},
        {"a song image", WriteSongImage(testing::testSong())},
        {"the embedded song", songFile()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> packed = PackSong(c.input.data(), c.input.size());
        size_t read = 0;
        EXPECT_EQ(unpack(packed, c.input.size(), read), c.input);
        EXPECT_LE(read, packed.size()) << "the decoder read past the packed data";
    }
}

TEST(SongPack, RepetitionPacksSmallAndNoiseBarelyGrows) {
    const std::vector<uint8_t> zeros(70000, 0);
    EXPECT_LT(PackSong(zeros.data(), zeros.size()).size(), 64u);
    std::mt19937 random(3);
    std::vector<uint8_t> noise(10000);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    EXPECT_LT(PackSong(noise.data(), noise.size()).size(), noise.size() * 103 / 100);
}

// A packing from outside, cut short or corrupted, must never make the checked
// decoder read or write outside its buffers (the sanitizer builds watch), and a
// packing cut short must be refused.
TEST(SongPack, CheckedDecoderTakesExactlyThePackingAndSurvivesAnyOther) {
    const std::vector<uint8_t> image = songFile();
    const std::vector<uint8_t> packed = PackSong(image.data(), image.size());
    std::vector<uint8_t> out(image.size());
    ASSERT_TRUE(UnpackSongChecked(packed.data(), packed.size(), out.data(), out.size()));
    EXPECT_EQ(out, image);
    const std::vector<uint8_t> empty;
    EXPECT_TRUE(UnpackSongChecked(PackSong(empty.data(), 0).data(), 4, out.data(), 0));

    for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
        const std::vector<uint8_t> shortened(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_FALSE(UnpackSongChecked(shortened.data(), shortened.size(), out.data(), out.size()));
    }
    // Flipped bytes and noise: whatever comes out, it stays within the buffers. A
    // packing asked for more than it holds runs out.
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> bad = packed;
        if (trial % 2 == 0) {
            bad[random() % bad.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        } else {
            for (uint8_t& b : bad) {
                b = static_cast<uint8_t>(random());
            }
        }
        std::vector<uint8_t> target(1 + random() % (2 * image.size()));
        UnpackSongChecked(bad.data(), bad.size(), target.data(), target.size());
    }
    std::vector<uint8_t> more(image.size() + 1000);
    EXPECT_FALSE(UnpackSongChecked(packed.data(), packed.size(), more.data(), more.size()));
}

struct PackRun {
    int exitCode;
    std::string errors;
};

PackRun pack(const std::vector<std::string>& args) {
    TempFolder logs;
    std::string command = MINNOW_SONG_PACK;
    for (const std::string& arg : args) {
        std::string quoted = "'";
        for (char c : arg) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        command += " " + quoted + "'";
    }
    command += " 2>" + logs.file("err") + " </dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream err(logs.file("err"));
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1,
            {std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()}};
}

using testing::writeBytes;

// The build's writer: a sound song goes into the template, executable, and the
// program carries it; a song the tools' checker rejects fails with the checker's
// message and leaves no program behind.
TEST(SongPackProgram, WritesASoundSongAndRefusesOneTheCheckerRejects) {
    TempFolder folder;
    const std::string good = folder.file("good.song");
    const std::vector<uint8_t> image = WriteSongImage(testing::testSong());
    writeBytes(good, image);
    const PackRun packed = pack({good, MINNOW_PLAYER_TEMPLATE, folder.file("good"), "--banner",
                                 "a test's song", "--fixed-seed", "7"});
    ASSERT_EQ(packed.exitCode, 0) << packed.errors;
    std::ifstream program(folder.file("good"), std::ios::binary);
    CarriedSong carried;
    std::string error;
    ASSERT_TRUE(ReadPlayerProgram({std::istreambuf_iterator<char>(program), std::istreambuf_iterator<char>()},
                                  carried, error))
        << error;
    EXPECT_EQ(carried.image, image);
    EXPECT_EQ(carried.bannerTexts, (std::vector<std::string>{"\n\na test's song\n", "", ""}));
    EXPECT_TRUE(carried.fixedSeed);
    EXPECT_EQ(carried.seed, 7u);
    EXPECT_EQ(std::filesystem::status(folder.file("good")).permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);

    // An image cut short fails the format's validation; global settings out of
    // range pass it and fail only the synthesizer's checks.
    const std::vector<uint8_t> truncated(image.begin(), image.begin() + 40);
    SongData loud = testing::testSong();
    loud.globalSettings[0] = 200;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> faulty = {
        {"truncated", truncated}, {"bad-globals", WriteSongImage(loud)}};
    for (const auto& [name, bytes] : faulty) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name + ".song");
        writeBytes(path, bytes);
        const PackRun refused = pack({path, MINNOW_PLAYER_TEMPLATE, folder.file(name)});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.errors.find("not a song the player can carry"), std::string::npos)
            << refused.errors;
        EXPECT_FALSE(std::filesystem::exists(folder.file(name)));
    }
    EXPECT_EQ(pack({folder.file("missing.song"), MINNOW_PLAYER_TEMPLATE, folder.file("m")}).exitCode, 1);
    EXPECT_EQ(pack({good, MINNOW_PLAYER_TEMPLATE, folder.file("s"), "--fixed-seed", "4294967296"})
                  .exitCode,
              1);
    EXPECT_EQ(pack({good, MINNOW_PLAYER_TEMPLATE}).exitCode, 1);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"bad-globals.song", "good", "good.song",
                                                          "truncated.song"}));
}

} // namespace
} // namespace minnow

// The packer and the player's decoder: every input comes back exactly, with the
// decoder reading no byte past the packed data; and the build's packer program
// refuses a song that the tools' checker rejects.
#include "format/song_pack.h"

#include "format/song_unpack.h"
#include "format/song_writer.h"
#include "tests/tools/tool_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

struct PackRun {
    int exitCode;
    std::string errors;
};

PackRun pack(const std::string& image, const std::string& source) {
    TempFolder logs;
    const std::string command = std::string(MINNOW_SONG_PACK) + " " + image + " " + source +
                                " 2>" + logs.file("err") + " </dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream err(logs.file("err"));
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1,
            {std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()}};
}

TEST(SongPackProgram, PacksASoundSongAndRefusesOneTheCheckerRejects) {
    TempFolder folder;
    const std::string good = folder.file("good.song");
    const std::vector<uint8_t> image = WriteSongImage(testing::testSong());
    std::ofstream(good, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const PackRun packed = pack(good, folder.file("good.cpp"));
    EXPECT_EQ(packed.exitCode, 0) << packed.errors;
    std::ifstream source(folder.file("good.cpp"));
    const std::string text{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("kPackedSong[] = {"), std::string::npos);
    EXPECT_NE(text.find("kUnpackedSongSize = " + std::to_string(image.size()) + ";"),
              std::string::npos);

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
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const PackRun refused = pack(path, folder.file(name + ".cpp"));
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.errors.find("not a song the player can carry"), std::string::npos)
            << refused.errors;
    }
    EXPECT_NE(pack(folder.file("missing.song"), folder.file("missing.cpp")).exitCode, 0);
}

} // namespace
} // namespace minnow

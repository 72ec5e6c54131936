// Writing songs into the player templates this build makes: songs small enough for
// the room the page alignment leaves, and ones that move the data segment by pages,
// each read back exactly, accepted by readelf without a warning and started by the
// kernel (the program prints its banner and ends on SIGTERM with exit code 0);
// writing into a program that carries a song already gives what writing into the
// template gives; and every kind of refusal as one line. The Windows template,
// where this build made one, the same way as far as this machine can look at it.
#include "format/carried_song.h"
#include "format/player_program.h"
#include "format/song_writer.h"
#include "song/embedded_song.h"
#include "tests/audio/sound_server.h"
#include "tests/tools/tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace minnow {
namespace {

using namespace std::chrono_literals;

using testing::readBytes;
using testing::writeBytes;

// A song of `notes` notes of random pitch, velocity and timing on the test patches:
// it packs poorly, so its packed size grows with it.
std::vector<uint8_t> randomSong(uint32_t notes) {
    SongData song = testing::testSong();
    std::mt19937 random(notes);
    ChannelTrack& track = song.channels[5];
    track.programs = {{0, 0}};
    uint32_t tick = 0;
    for (uint32_t i = 0; i < notes; ++i) {
        tick += static_cast<uint32_t>(random() % 40);
        const auto pitch = static_cast<uint8_t>(random() % 128);
        track.notes.push_back({tick, pitch, static_cast<uint8_t>(1 + random() % 127)});
        track.notes.push_back({tick + 1 + static_cast<uint32_t>(random() % 30), pitch, 0});
    }
    std::stable_sort(track.notes.begin(), track.notes.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.tick < b.tick; });
    return WriteSongImage(song);
}

std::vector<uint8_t> nightglass() { return {kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize}; }

std::string run(const std::string& command, const std::string& folder) {
    const std::string out = folder + "/command.out";
    const int status = std::system((command + " >" + out + " 2>&1").c_str());
    std::string text = testing::readFile(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text += "\n(exit status " + std::to_string(status) + ")";
    }
    return text;
}

// What a written program prints without a terminal: the program's two lines, the
// song's texts, the prompt.
std::string expectedOutput(const std::vector<std::string>& texts) {
    std::string out = "\nminnow " MINNOW_VERSION " - a tiny software-synthesizer music player\n"
                      "code and synthesizer: the minnow developers\n";
    for (const std::string& text : texts) {
        out += text;
    }
    return out + "\n\npress ESC to quit\n";
}

class PlayerProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        // No sound server for the programs: private, empty home and runtime folders.
        testing::preparePrivateHome(folder.path() + "/home");
        std::filesystem::create_directories(folder.path() + "/run");
        env = testing::childEnvironment(folder.path() + "/home", folder.path() + "/run");
    }

    // Starts the program as a process, waits for its prompt, stops it with SIGTERM
    // and returns what it printed; expects exit code 0.
    std::string runProgram(const std::vector<uint8_t>& program) {
        const std::string path = folder.path() + "/program" + std::to_string(++runs);
        writeBytes(path, program);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        const std::string out = path + ".out";
        testing::Child child;
        EXPECT_TRUE(child.start({path}, env, out, path + ".err"));
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             testing::readFile(out).find("press ESC") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(10ms);
        }
        child.signal(SIGTERM);
        int status = 0;
        EXPECT_TRUE(child.wait(15s, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << "; " << testing::readFile(path + ".err");
        return testing::readFile(out);
    }

    testing::TempDir folder;
    std::vector<std::string> env;
    int runs = 0;
};

struct SongCase {
    const char* name;
    std::vector<uint8_t> image;
    CarriedSongOptions options;
};

std::vector<SongCase> songCases() {
    CarriedSongOptions none;
    CarriedSongOptions full;
    full.bannerLines = {"Now Playing: 'x' by y", "", std::string(kMaxBannerLine, '~')};
    full.fixedSeed = true;
    full.seed = 0xDEADBEEF;
    CarriedSongOptions seedZero;
    seedZero.bannerLines = {"seed zero is a seed too"};
    seedZero.fixedSeed = true;
    return {
        {"a few notes, no banner", WriteSongImage(testing::testSong()), none},
        {"Nightglass, three lines and a seed", nightglass(), full},
        {"a song larger than the room before the data (a page moved)", randomSong(2000), seedZero},
        {"a song of half a megabyte", randomSong(60000), full},
    };
}

TEST_F(PlayerProgramTest, SongsOfEverySizeGoIntoTheLinuxTemplateAndTheProgramRuns) {
    const std::vector<uint8_t> player = readBytes(MINNOW_PLAYER_TEMPLATE);
    ASSERT_EQ(ProgramFormatOf(player), ProgramFormat::elf);
    size_t lastSize = 0;
    for (const SongCase& c : songCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> program;
        std::string error;
        ASSERT_TRUE(WritePlayerProgram(player, c.image, c.options, program, error)) << error;
        EXPECT_GE(program.size(), lastSize);
        lastSize = program.size();

        CarriedSong song;
        ASSERT_TRUE(ReadPlayerProgram(program, song, error)) << error;
        EXPECT_EQ(song.image, c.image);
        EXPECT_EQ(song.fixedSeed, c.options.fixedSeed);
        EXPECT_EQ(song.seed, c.options.seed);
        EXPECT_EQ(song.capacity, kCarriedImageCapacity);
        ASSERT_EQ(song.bannerTexts.size(), 3u);

        // readelf checks every header against the file and the others.
        const std::string path = folder.path() + "/written";
        writeBytes(path, program);
        const std::string report = run("readelf --wide --file-header --segments --sections " + path,
                                       folder.path());
        EXPECT_EQ(report.find("arning"), std::string::npos) << report;
        EXPECT_EQ(report.find("rror"), std::string::npos) << report;
        EXPECT_NE(report.find(".song"), std::string::npos) << report;

        EXPECT_EQ(runProgram(program), expectedOutput(song.bannerTexts));
    }
}

// The shipped player is exactly the stripped template with Nightglass written in.
TEST_F(PlayerProgramTest, TheShippedPlayerIsTheTemplateWithNightglassWrittenIn) {
    CarriedSongOptions options;
    options.bannerLines = {"Now Playing: 'Nightglass' by lumen", "hi guys&gals", "enjoy."};
    options.fixedSeed = MINNOW_PLAYER_FIXED;
    options.seed = MINNOW_PLAYER_FIXED ? MINNOW_TEST_SEED : 0;
    std::vector<uint8_t> program;
    std::string error;
    ASSERT_TRUE(
        WritePlayerProgram(readBytes(MINNOW_PLAYER_TEMPLATE), nightglass(), options, program, error))
        << error;
    EXPECT_TRUE(program == readBytes(MINNOW_PLAYER));
}

// A program written again carries the new song alone, laid out as if it had been
// written into the template.
void expectRewritingGivesTheSameBytes(const std::vector<uint8_t>& player) {
    const std::vector<std::vector<uint8_t>> songs = {
        randomSong(2000), WriteSongImage(testing::testSong()), nightglass(), randomSong(30000)};
    CarriedSongOptions options;
    options.bannerLines = {"again"};
    std::vector<uint8_t> carrying;
    std::string error;
    ASSERT_TRUE(WritePlayerProgram(player, songs[0], options, carrying, error)) << error;
    for (size_t i = 1; i < songs.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> fromTemplate;
        std::vector<uint8_t> rewritten;
        ASSERT_TRUE(WritePlayerProgram(player, songs[i], options, fromTemplate, error)) << error;
        ASSERT_TRUE(WritePlayerProgram(carrying, songs[i], options, rewritten, error)) << error;
        EXPECT_TRUE(rewritten == fromTemplate);
        carrying = rewritten;
    }
}

TEST_F(PlayerProgramTest, WritingIntoAProgramThatCarriesASongGivesWhatTheTemplateGives) {
    expectRewritingGivesTheSameBytes(readBytes(MINNOW_PLAYER_TEMPLATE));
}

// The header's first words in the template, as the link left them.
size_t headerAt(const std::vector<uint8_t>& player) {
    const uint8_t pattern[8] = {'S', 'N', 'G', '1', 0, 0, kCarriedImageCapacity >> 16 & 0xFF,
                                kCarriedImageCapacity >> 24};
    const auto at = std::search(player.begin(), player.end(), std::begin(pattern), std::end(pattern));
    EXPECT_NE(at, player.end());
    return static_cast<size_t>(at - player.begin());
}

TEST_F(PlayerProgramTest, RefusalsAreOneLineAndWriteNothing) {
    static_assert(kCarriedSongLayout == 0x31474e53 && (kCarriedImageCapacity & 0xFFFF) == 0,
                  "the pattern in headerAt");
    const std::vector<uint8_t> player = readBytes(MINNOW_PLAYER_TEMPLATE);
    const std::vector<uint8_t> song = WriteSongImage(testing::testSong());
    std::vector<uint8_t> small = player; // room for 100 bytes of image
    const size_t capacityAt = headerAt(small) + 4;
    std::fill(small.begin() + static_cast<ptrdiff_t>(capacityAt),
              small.begin() + static_cast<ptrdiff_t>(capacityAt + 4), 0);
    small[capacityAt] = 100;
    std::vector<uint8_t> otherLayout = player;
    otherLayout[headerAt(otherLayout) + 3] = '2';
    const std::vector<uint8_t> half(player.begin(), player.begin() + static_cast<ptrdiff_t>(player.size() / 2));
    const std::vector<uint8_t> cutImage(song.begin(), song.begin() + 40);
    std::vector<uint8_t> noise(4096);
    std::mt19937 random(5);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    auto lines = [](std::vector<std::string> l) {
        CarriedSongOptions o;
        o.bannerLines = std::move(l);
        return o;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> player;
        std::vector<uint8_t> image;
        CarriedSongOptions options;
        std::string message; // the start of the one line
    };
    const Case cases[] = {
        {"a song cut short", player, cutImage, {}, "not a song the player can carry: "},
        {"a song beyond the room", small, song, {}, "a song beyond what the player can hold: its image takes "},
        {"four banner lines", player, song, lines({"a", "b", "c", "d"}), "a banner holds at most 3 lines, not 4"},
        {"a line too long", player, song, lines({"", std::string(kMaxBannerLine + 1, 'x')}),
         "banner line 2 is 73 characters long; the most is 72"},
        {"a tab", player, song, lines({"a\tb"}), "banner line 1 holds byte 0x09 at character 2"},
        {"a letter beyond ASCII", player, song, lines({"caf\xc3\xa9"}), "banner line 1 holds byte 0xC3 at character 4"},
        {"delete", player, song, lines({"ok", "ok", "\x7f"}), "banner line 3 holds byte 0x7F"},
        {"no program at all", {}, song, {}, "not a player program: neither a 64-bit ELF nor a PE32+ program"},
        {"noise", noise, song, {}, "not a player program: neither"},
        {"a program without a song section", readBytes("/proc/self/exe"), song, {},
         "not a player program: it has no song section"},
        {"half a template", half, song, {}, "not a player program: "},
        {"a song section of another layout", otherLayout, song, {},
         "not a player program: its song section is of another layout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> program;
        std::string error;
        EXPECT_FALSE(WritePlayerProgram(c.player, c.image, c.options, program, error));
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(program.empty());
    }
}

#ifdef MINNOW_WINDOWS_PLAYER_TEMPLATE
// Wine runs the Windows programs (tests/app/wine_player_test.cpp); here the song
// comes back exactly, the headers are what the cross toolchain's objdump reads, and
// rewriting is stable.
TEST_F(PlayerProgramTest, SongsGoIntoTheWindowsTemplate) {
    const std::vector<uint8_t> player = readBytes(MINNOW_WINDOWS_PLAYER_TEMPLATE);
    ASSERT_EQ(ProgramFormatOf(player), ProgramFormat::pe);
    const std::string objdump = testing::findOnPath("x86_64-w64-mingw32-objdump");
    for (const SongCase& c : songCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> program;
        std::string error;
        ASSERT_TRUE(WritePlayerProgram(player, c.image, c.options, program, error)) << error;
        CarriedSong song;
        ASSERT_TRUE(ReadPlayerProgram(program, song, error)) << error;
        EXPECT_EQ(song.image, c.image);
        EXPECT_EQ(song.seed, c.options.seed);
        if (!objdump.empty()) {
            const std::string path = folder.path() + "/written.exe";
            writeBytes(path, program);
            const std::string headers = run(objdump + " --private-headers --section-headers " + path,
                                            folder.path());
            EXPECT_EQ(headers.find("exit status"), std::string::npos) << headers;
            EXPECT_NE(headers.find(".song"), std::string::npos) << headers;
        }
    }
    expectRewritingGivesTheSameBytes(player);
}
#endif

} // namespace
} // namespace minnow

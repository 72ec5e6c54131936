// `minnow-tool export` as a user runs it, with an empty environment (no PATH: it
// runs no other program): the programs it writes carry the song `build` makes of
// the same files, with the banner and seed asked for; every bad input gets one line
// and exit status 1, and leaves nothing behind.
#include "format/packed_song.h"
#include "format/player_program.h"
#include "format/song_writer.h"
#include "tests/tools/tool_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace minnow {
namespace {

using testing::MidiTrack;
using testing::TempFolder;

// Holds the exit status of one run, or -1 when the tool did not run or did not exit normally, with
// the text it wrote to standard output and standard error.
struct Result {
    int status;
    std::string out;
    std::string err;
};

using testing::readText;
using testing::readBytes;
using testing::writeBytes;

// minnow-tool with `args` and nothing but an empty PATH in its environment, its
// output in a folder of its own.
Result tool(const std::vector<std::string>& args) {
    // The logs live apart from the test's own folder, so the folder listings that the tests
    // compare never include the captured output files.
    TempFolder logs;
    std::vector<std::string> strings = {MINNOW_TOOL};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // data() gives the non-const char* that posix_spawn wants; these pointers stay valid because
    // `strings` is not resized after this loop.
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    // The whole environment is one empty PATH. posix_spawn (not posix_spawnp) runs argv[0] as a
    // path, so no search is needed to start the tool.
    char path[] = "PATH=";
    char* envp[] = {path, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a tool that reads input gets end-of-file at once instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logs.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, logs.file("err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so only zero means the child
    // started.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid runs only when the spawn succeeded, because the || stops at the first true test; a
    // child that was never spawned leaves no pid to wait for.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "minnow-tool did not run";
        return {-1, "", ""};
    }
    // A child that was killed by a signal reports -1, which fails every status comparison the
    // tests make.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(logs.file("out")),
            readText(logs.file("err"))};
}

// This build-time flag decides which targets the tests ask for, and which files and messages they
// expect.
bool carriesWindowsTemplate() { return MINNOW_WINDOWS_TEMPLATE_CARRIED; }

// A short tune on channels 1 and 2 (and a drum on 10, for the General MIDI bank).
std::vector<uint8_t> tune() {
    MidiTrack track;
    track.tempo(0, 400000);
    // These are MIDI program changes: 0xC0 sets channel 1 to program 1, and 0xC1 sets channel 2 to
    // program 0.
    track.event(0, {0xC0, 1}).event(0, {0xC1, 0});
    for (uint8_t i = 0; i < 8; ++i) {
        // The first note starts at delta 0; each later one starts 40 ticks after the previous
        // note-offs. With 60-tick notes this gives one step per 100 ticks, so eight steps take 800
        // ticks.
        track.event(i == 0 ? 0 : 40, {0x90, static_cast<uint8_t>(60 + i), 100});
        // The channel 2 notes cycle through keys 48, 49 and 50 (i % 3), while channel 1 climbs
        // from 60 to 67.
        track.event(0, {0x91, static_cast<uint8_t>(48 + i % 3), 80});
        track.event(0, {0x99, 38, 90});
        track.event(60, {0x80, static_cast<uint8_t>(60 + i), 0});
        track.event(0, {0x81, static_cast<uint8_t>(48 + i % 3), 0});
    }
    return testing::midiFile(0, 96, {track.end(10)});
}

// This uses EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
// returns a value; on failure the caller gets whatever banner texts the read left.
std::vector<std::string> bannerOf(const std::vector<uint8_t>& program) {
    CarriedSong song;
    std::string error;
    EXPECT_TRUE(ReadPlayerProgram(program, song, error)) << error;
    return song.bannerTexts;
}

class ExportTest : public ::testing::Test {
  protected:
    // Every test starts with tune.mid and patches.toml in the folder; later listings of the folder
    // count on exactly these two names.
    void SetUp() override {
        writeBytes(folder.file("tune.mid"), tune());
        writeBytes(folder.file("patches.toml"),
                   std::vector<uint8_t>(patchText.begin(), patchText.end()));
    }

    TempFolder folder;
    // Members are initialised before SetUp runs, so patchText is ready when SetUp writes it out.
    const std::string patchText = tool::FormatPatchText(testing::testPatches());
};

// Each song as `build` makes it, in a program for each platform this minnow-tool
// carries a player for.
TEST_F(ExportTest, ProgramsCarryTheSongBuildMakesOfTheSameFiles) {
    // "all" is asked for only when a Windows player is carried; otherwise export would refuse with
    // "carries no Windows player".
    const std::string target = carriesWindowsTemplate() ? "all" : "linux";
    struct Case {
        const char* name;
        std::vector<std::string> source; // export's song arguments
        std::vector<std::string> build;  // build's
    };
    // build takes the MIDI file through --midi, while export takes it as a plain argument; the two
    // lists carry the same files in each tool's form.
    const Case cases[] = {
        {"MIDI file and patch file",
         {folder.file("tune.mid"), "--patches", folder.file("patches.toml")},
         {"--midi", folder.file("tune.mid"), "--patches", folder.file("patches.toml")}},
        {"MIDI file on the General MIDI bank", {folder.file("tune.mid")}, {"--midi", folder.file("tune.mid")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds built.song, so the image compared below belongs to that case's
        // inputs.
        std::vector<std::string> build = {"build", "-o", folder.file("built.song")};
        build.insert(build.end(), c.build.begin(), c.build.end());
        ASSERT_EQ(tool(build).status, 0);
        const std::vector<uint8_t> image = readBytes(folder.file("built.song"));

        std::vector<std::string> args = {"export", "-o", folder.file("player"), "--target", target,
                                         "--fixed-seed", "12"};
        args.insert(args.end(), c.source.begin(), c.source.end());
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // With target "all", export writes the Linux program under the -o name and the Windows one
        // with ".exe" added.
        std::vector<std::string> programs = {folder.file("player")};
        if (carriesWindowsTemplate()) {
            programs.push_back(folder.file("player.exe"));
        }
        std::string expectedOut;
        for (const std::string& path : programs) {
            SCOPED_TRACE(path);
            const std::vector<uint8_t> program = readBytes(path);
            CarriedSong song;
            std::string error;
            ASSERT_TRUE(ReadPlayerProgram(program, song, error)) << error;
            EXPECT_EQ(song.image, image);
            EXPECT_TRUE(song.fixedSeed);
            EXPECT_EQ(song.seed, 12u);
            // No --banner was given, so the first line is made from the file name without its
            // extension, and the other two lines are empty.
            EXPECT_EQ(song.bannerTexts, (std::vector<std::string>{"\n\nNow Playing: 'tune'\n", "", ""}));
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "not executable";
            // "player.exe" ends in 'e' and "player" ends in 'r', so the last character tells the
            // two platforms apart. The lines appear in the order the programs were listed: Linux
            // first, then Windows.
            expectedOut += path + ": " +
                           (path.back() == 'e' ? "Windows x86-64" : "Linux x86-64") +
                           " player, " + std::to_string(program.size()) +
                           " bytes (the song and its banner: " + std::to_string(song.contentBytes) +
                           " bytes)\n";
        }
        EXPECT_EQ(r.out, expectedOut);
    }
}

// Export makes the player the build makes: Nightglass with its banner and the
// test seed is minnow-fixed-seed byte for byte (`minnow` differs only in the
// seed's bytes), so the player's size test also holds an exported program of a
// song of Nightglass's size to 64 KiB.
TEST_F(ExportTest, NightglassExportedIsTheBuildsPlayer) {
    // song/CMakeLists.txt's banner of Nightglass.
    const Result r = tool({"export", MINNOW_SONG_IMAGE, "-o", folder.file("nightglass"), "--banner",
                           "Now Playing: 'Nightglass' by lumen", "--banner", "hi guys&gals",
                           "--banner", "enjoy.", "--fixed-seed", MINNOW_TEST_SEED});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> program = readBytes(folder.file("nightglass"));
    // The comparison goes through EXPECT_TRUE so that a mismatch prints only the size, not both
    // byte vectors in full, as EXPECT_EQ would.
    EXPECT_TRUE(program == readBytes(MINNOW_FIXED_SEED_PLAYER))
        << "export wrote " << program.size() << " bytes unlike " << MINNOW_FIXED_SEED_PLAYER;
}

// The packed song for a program of one's own: the song `build` makes, packed, and
// no program.
TEST_F(ExportTest, APackedSongIsTheBuiltImagePacked) {
    // No --patches is given, so build and export both use the General MIDI bank.
    ASSERT_EQ(tool({"build", "--midi", folder.file("tune.mid"), "-o", folder.file("built.song")}).status, 0);
    // For the packed target, ".packed" is added to the -o name, so "tune" becomes tune.packed.
    const Result r = tool({"export", folder.file("tune.mid"), "-o", folder.file("tune"), "--target", "packed"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> packed = readBytes(folder.file("tune.packed"));
    EXPECT_EQ(r.out, folder.file("tune.packed") + ": packed song, " + std::to_string(packed.size()) +
                         " bytes\n");
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(ReadPackedSong(packed.data(), packed.size(), 1 << 24, image, error)) << error;
    EXPECT_EQ(image, readBytes(folder.file("built.song")));
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("tune.packed").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IXUSR, 0u) << "a packed song is no program";
}

TEST_F(ExportTest, BannersAreTheUsersAndAProgramIsReplacedWhole) {
    writeBytes(folder.file("my tune.v2.mid"), tune());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"three lines, one empty",
         {folder.file("tune.mid"), "--banner", "Now Playing: 'A' by B", "--banner", "", "--banner", "ok."},
         {"\n\nNow Playing: 'A' by B\n", "\n\n", "ok.\n"}},
        {"none given: the file's name without its folder and extension",
         {folder.file("my tune.v2.mid")},
         {"\n\nNow Playing: 'my tune.v2'\n", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"export", "-o", folder.file("program")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Both cases write to the same name. Only one "program" entry appears in the listing at
        // the end, so each export replaced the earlier file whole and left no temporary file.
        ASSERT_EQ(tool(args).status, 0);
        EXPECT_EQ(bannerOf(readBytes(folder.file("program"))), c.texts);
    }
    // These names are in sorted order; "my tune.v2.mid" shows that only the last extension is
    // taken off the banner name.
    std::vector<std::string> expected = {"my tune.v2.mid", "patches.toml", "program", "tune.mid"};
    if (carriesWindowsTemplate()) {
        // A NAME ending in .exe is the Windows program's name as it is, whatever its case.
        ASSERT_EQ(tool({"export", folder.file("tune.mid"), "-o", folder.file("Tune.EXE"), "--target",
                        "windows"})
                      .status,
                  0);
        EXPECT_EQ(ProgramFormatOf(readBytes(folder.file("Tune.EXE"))), ProgramFormat::pe);
        // 'T' (0x54) sorts before 'm' (0x6D) in byte order, so the Windows program goes first in
        // the listing.
        expected.insert(expected.begin(), "Tune.EXE");
    }
    EXPECT_EQ(folder.entries(), expected);
}

// A character device at `path` with the numbers of `like`; false where the test may
// not make devices.
bool deviceLike(const std::string& path, const char* like) {
    struct stat info {};
    // The new node copies the device numbers in st_rdev; mknod usually needs privilege, and if it
    // fails the function returns false.
    return ::stat(like, &info) == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, info.st_rdev) == 0;
}

TEST_F(ExportTest, BadInputGetsOneLineAndLeavesNothing) {
    ::mkdir(folder.file("folder").c_str(), 0755);
    const bool full = deviceLike(folder.file("full"), "/dev/full");
    // Beyond the 4 MiB of image a player holds: 900,000 notes of 5 bytes.
    SongData huge = testing::testSong();
    for (uint32_t i = 0; i < 450000; ++i) {
        huge.channels[7].notes.push_back({i, 60, 100});
        huge.channels[7].notes.push_back({i, 60, 0});
    }
    huge.channels[7].programs = {{0, 0}};
    writeBytes(folder.file("huge.song"), WriteSongImage(huge));
    // This is a song image, not a MIDI file, so passing --patches with it must be refused.
    writeBytes(folder.file("image.song"), WriteSongImage(testing::testSong()));
    const std::string mid = folder.file("tune.mid");
    const std::string out = folder.file("out");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message; // in the one line
    };
    // Only the unknown target and the out-of-range seed expect status 2. 4294967296 is 2^32, one
    // more than the largest 32-bit value.
    std::vector<Case> cases = {
        {"output is a folder", {mid, "-o", folder.file("folder")}, 1, "is a folder"},
        {"output in a folder that is not there", {mid, "-o", folder.file("nowhere/out")}, 1,
         "cannot create a temporary file beside it"},
        {"output where nobody may write, even root", {mid, "-o", "/proc/minnow-export-test"}, 1,
         "cannot create a temporary file beside it"},
        {"a song beyond what the player holds", {folder.file("huge.song"), "-o", out}, 1,
         "a song beyond what the player can hold"},
        {"a banner line too long", {mid, "-o", out, "--banner", std::string(73, 'x')}, 1,
         "banner line 1 is 73 characters long; the most is 72"},
        {"a banner line not printable", {mid, "-o", out, "--banner", "caf\xc3\xa9"}, 1,
         "banner line 1 holds byte 0xC3"},
        {"four banner lines", {mid, "-o", out, "--banner", "a", "--banner", "b", "--banner", "c",
                               "--banner", "d"},
         1, "a banner holds at most 3 lines, not 4"},
        {"a song that is not there", {folder.file("missing.mid"), "-o", out}, 1, "cannot open"},
        {"patches for a song image", {folder.file("image.song"), "--patches", folder.file("patches.toml"),
                                      "-o", out},
         1, "--patches applies to a MIDI file"},
        {"an unknown target", {mid, "-o", out, "--target", "amiga"}, 2, "amiga"},
        {"a seed out of range", {mid, "-o", out, "--fixed-seed", "4294967296"}, 2, "fixed-seed"},
        {"a banner for a packed song", {mid, "-o", out, "--target", "packed", "--banner", "x"}, 1,
         "a packed song carries no banner and no seed"},
    };
    // The full-disk case runs only where the device could be made.
    if (full) {
        cases.push_back({"a full disk", {mid, "-o", folder.file("full")}, 1, "No space left on device"});
    }
    if (carriesWindowsTemplate()) {
        // With target "all" and an output name ending in .exe, the Linux and Windows programs
        // would get the same name.
        cases.push_back({"both programs one file", {mid, "-o", folder.file("x.exe"), "--target", "all"},
                         1, "would be the same file"});
    } else {
        cases.push_back({"no Windows player carried", {mid, "-o", out, "--target", "windows"}, 1,
                         "this minnow-tool carries no Windows player"});
    }
    // The listing is taken after every input and device has been made, so any change during a case
    // means that case left something behind.
    const std::vector<std::string> before = folder.entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = tool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.status == 1) {
            // rfind with position 0 matches only at the start, so this checks that the text begins
            // with the prefix.
            EXPECT_EQ(r.err.rfind("minnow-tool: error: ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        // The message is checked for status 2 as well, though only status 1 is held to the
        // one-line prefix form.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(folder.entries(), before) << "something was left behind";
    }
}

} // namespace
} // namespace minnow

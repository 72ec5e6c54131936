// The minnow-tool program as a user meets it: exit codes, one error line per bad
// input with no output file left behind, reproducible renders, and the info/build
// round trip through files.
#include "audio/pcm.h"
#include "tests/tools/tool_fixture.h"
#include "tools/file_io.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sstream>
#include <sys/wait.h>

namespace minnow {
namespace {

using testing::MidiTrack;
using testing::TempFolder;

// Holds one run of the tool; status is its exit code, or -1 when the process did not exit
// normally, such as when a signal ended it.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, which the callers then compare as ordinary
// content.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line runs.
void spit(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// The bytes are copied into a string so binary data goes through the same writer as text.
void spit(const std::string& path, const std::vector<uint8_t>& contents) {
    spit(path, std::string(contents.begin(), contents.end()));
}

// Runs minnow-tool with `args`; its output goes to a folder of its own so that
// the folders under test hold only what the tool wrote.
Result tool(const std::string& args) {
    TempFolder logs;
    // Both output streams go to files and input comes from /dev/null, so the tool never runs
    // attached to a terminal.
    const std::string command = std::string(MINNOW_TOOL) + " " + args + " >" + logs.file("out") +
                                " 2>" + logs.file("err") + " </dev/null";
    const int raw = std::system(command.c_str());
    // The -1 for an abnormal end cannot be confused with exit codes 0, 1 or 2.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(logs.file("out")),
            slurp(logs.file("err"))};
}

// Sorting makes comparisons of folder listings independent of the order entries() returns them in.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Bad input must give exit status 1, unlike the usage errors in the exit-code test that give 2.
// stderr must hold exactly one line, starting with the tool's prefix (rfind at 0 tests the start)
// and containing `part`.
void expectOneErrorLine(const Result& r, const std::string& part) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("minnow-tool: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(part), std::string::npos) << "wanted: " << part << "\ngot: " << r.err;
}

std::vector<uint8_t> smallMidi() {
    MidiTrack tempo;
    tempo.tempo(0, 400000).end();
    MidiTrack music;
    // The program change selects program 1 on channel 0. `{60, 0}` has no status byte, so running
    // status reads it as a note-on of velocity 0. The controller 1 event and the channel 3 note
    // follow.
    music.event(0, {0xC0, 1})
        .event(0, {0x90, 60, 100})
        .event(96, {60, 0})
        .event(0, {0xB0, 1, 50})
        .event(0, {0x93, 55, 90})
        .event(96, {0x83, 55, 0})
        .end();
    // A format 1 file of 96 ticks per quarter, holding the tempo track and the music track.
    return testing::midiFile(1, 96, {tempo, music});
}

// Two patches define programs 0 and 1, so the program change to 1 in smallMidi finds a patch. The
// modulation routes cc1, which smallMidi sets, to filter1.cutoff.
const char* kPatchText = R"(# two patches
[globals]
reverb = { time = 63, highCut = 64, inputGain = 0 }
highCutMaster = 127

[[patch]]
osc1.mode = "Sine"
env1 = { attack = 0, sustain = 127, release = 60 }

[[patch]]
polyphony = 2
osc1 = { mode = "TriSaw", volume = 100 }
filter1.mode = "LowPass"
filter1.cutoff = 40
modulation = [ { source = "cc1", amount = 127, destination = "filter1.cutoff" } ]
)";

TEST(Cli, ExitCodesFollowConvention) {
    struct Case {
        const char* args;
        int status;
        const char* out;
    };
    // Help requests exit 0 with their text on stdout, while a missing or malformed argument exits
    // 2.
    const std::vector<Case> cases = {
        {"--help", 0, "Subcommands:"},
        {"render --help", 0, "--chunk"},
        {"build --help", 0, "--emit-cpp"},
        {"info --help", 0, "SONG"},
        {"", 2, ""},
        {"frobnicate", 2, ""},
        {"render", 2, ""}, // no -o
        {"render -o x.wav --chunk 0", 2, ""},
        {"render -o x.wav --format mp3", 2, ""},
        {"render -o x.wav --seconds soon", 2, ""},
        {"build --patches a.toml -o b.song", 2, ""}, // no --midi
        {"info", 2, ""},
    };
    for (const Case& c : cases) {
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        // An empty expected string is found at position 0 of any output, so the error cases check
        // only the status.
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(Cli, BadInputsGiveOneLineAndLeaveNoFile) {
    TempFolder dir;
    spit(dir.file("garbage.song"), std::string("not a song at all"));
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("ok.toml"), std::string(kPatchText));
    spit(dir.file("bad.mid"), std::string("MThd"));
    spit(dir.file("bad.toml"), std::string("[[patch]]\nosc1.mode = \"Triangle\"\n"));
    spit(dir.file("few.toml"), std::string("[[patch]]\n")); // the MIDI file selects program 1
    // The file checks that a failed render aimed at an existing file leaves its contents alone.
    spit(dir.file("keep.wav"), std::string("old contents"));
    // This snapshot is compared after every case to prove a failing run leaves no file behind,
    // temporary or final.
    const std::vector<std::string> before = sorted(dir.entries());
    const std::string d = dir.path().string() + "/";

    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"render " + d + "garbage.song -o " + d + "out.wav",
         d + "garbage.song: ticks per quarter note (byte offset 0): 544501614 is outside "
             "1..429496"},
        {"render " + d + "garbage.song -o " + d + "keep.wav", "garbage.song: "},
        {"render " + d + "missing.song -o " + d + "out.wav", d + "missing.song: cannot open: "},
        {"render " + d + " -o " + d + "out.wav", "not a regular file"},
        {"render -o " + d + "out.wav --seconds -3", "--seconds -3"},
        {"render -o " + d + "nofolder/out.wav --seconds 1", "cannot create a temporary file"},
        {"info " + d + "garbage.song", "garbage.song: ticks per quarter note (byte offset 0)"},
        {"build --midi " + d + "bad.mid --patches " + d + "ok.toml -o " + d + "out.song",
         d + "bad.mid: byte offset 0: not a Standard MIDI File"},
        {"build --midi " + d + "in.mid --patches " + d + "bad.toml -o " + d +
             "out.song --emit-cpp " + d + "out.cpp",
         d + "bad.toml:2:13: osc1.mode: unknown name \"Triangle\""},
        {"build --midi " + d + "in.mid --patches " + d + "few.toml -o " + d + "out.song",
         "in.mid: byte offset 42: program change to 1 on channel 0 at tick 0, but " + d +
             "few.toml defines only program 0"},
        {"render " + d + "garbage.song --patches " + d + "ok.toml -o " + d + "out.wav",
         "--patches applies to a MIDI file"},
        {"render " + d + "in.mid -o " + d + "out.wav --spectrogram " + d + "nofolder/out.png",
         "nofolder/out.png"},
    };
    for (const Case& c : cases) {
        const Result r = tool(c.args);
        expectOneErrorLine(r, c.message);
        // The listing must match the snapshot exactly, so any leftover file fails the case that
        // made it.
        EXPECT_EQ(sorted(dir.entries()), before) << c.args;
    }
    EXPECT_EQ(slurp(dir.file("keep.wav")), "old contents");
}

TEST(Cli, RenderIsReproducibleAndTheSameForEveryChunk) {
    TempFolder dir;
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    // Every later render reads this built song.
    ASSERT_EQ(
        tool("build --midi " + d + "in.mid --patches " + d + "p.toml -o " + d + "s.song").status,
        0);

    const Result first = tool("render " + d + "s.song -o " + d + "a.wav --seed 7 --seconds 1.5");
    ASSERT_EQ(first.status, 0) << first.err;
    // stderr is a file, not a terminal, so a successful render writes nothing there.
    EXPECT_EQ(first.err, ""); // no progress bar on a pipe
    for (const char* part : {"a.wav: 1.500 s of ", "render speed: ", "x real time",
                             "peak: ", "clamped samples: 0", "integrated loudness: ", " LUFS"}) {
        EXPECT_NE(first.out.find(part), std::string::npos) << part << "\n" << first.out;
    }
    ASSERT_EQ(
        tool("render " + d + "s.song -o " + d + "b.wav --seed 7 --seconds 1.5 --chunk 1").status,
        0);
    ASSERT_EQ(tool("render " + d + "s.song -o " + d +
                   "c.wav --seed 7 --seconds 1.5 --chunk 32768 "
                   "--format s16")
                  .status,
              0);
    const std::string a = slurp(d + "a.wav");
    // A 44-byte header plus 66150 frames (1.5 s at 44100) of 4 bytes each, two 16-bit channels, so
    // the default format is 16-bit stereo.
    EXPECT_EQ(a.size(), 44u + 4u * 66150u);
    // A chunk of 1 frame and one of 32768 give the same bytes as the default, and an explicit s16
    // equals the default format.
    EXPECT_EQ(slurp(d + "b.wav"), a);
    EXPECT_EQ(slurp(d + "c.wav"), a);

    ASSERT_EQ(tool("render " + d + "s.song -o " + d +
                   "f.wav --seed 7 --seconds 1.5 --format f32 --chunk 64")
                  .status,
              0);
    ASSERT_EQ(
        tool("render " + d + "s.song -o " + d + "g.wav --seed 7 --seconds 1.5 --format f32").status,
        0);
    // Float output is also the same whatever the chunk size.
    EXPECT_EQ(slurp(d + "f.wav"), slurp(d + "g.wav"));

    // The 16-bit file is the audio output's conversion of the float file.
    SF_INFO info{};
    SNDFILE* floats = sf_open((d + "f.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(floats, nullptr);
    std::vector<float> f(2 * static_cast<size_t>(info.frames));
    sf_readf_float(floats, f.data(), info.frames);
    sf_close(floats);
    // info is reused for the second file; both files hold the same number of frames, so the sizes
    // below agree.
    SNDFILE* shorts = sf_open((d + "a.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(shorts, nullptr);
    std::vector<short> s(2 * static_cast<size_t>(info.frames));
    sf_readf_short(shorts, s.data(), info.frames);
    sf_close(shorts);
    ASSERT_EQ(s.size(), f.size());
    bool sounded = false;
    for (size_t i = 0; i < f.size(); ++i) {
        // Each 16-bit sample must equal floatToPcm of the matching float with a scale of 32768.
        ASSERT_EQ(s[i], floatToPcm(f[i], 32768.0f)) << i;
        // This flag keeps the comparison from passing on all-silent files.
        sounded = sounded || s[i] != 0;
    }
    EXPECT_TRUE(sounded);
}

TEST(Cli, InfoOutputBuildsTheSameSong) {
    TempFolder dir;
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    const Result built = tool("build --midi " + d + "in.mid --patches " + d + "p.toml -o " + d +
                              "one.song --emit-cpp " + d + "one.cpp");
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("one.song: "), std::string::npos) << built.out;
    const Result info = tool("info " + d + "one.song");
    ASSERT_EQ(info.status, 0) << info.err;
    // The tool's info output is written out unchanged and used as the patch file for a second
    // build.
    spit(d + "printed.toml", info.out);
    const Result again =
        tool("build --midi " + d + "in.mid --patches " + d + "printed.toml -o " + d + "two.song");
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string song = slurp(d + "one.song");
    // Rebuilding from the printed patches must give a byte-identical song.
    EXPECT_EQ(slurp(d + "two.song"), song);
    // Both names are 8 characters long, so swapping the name is the only difference allowed
    // between the two info outputs.
    EXPECT_EQ(tool("info " + d + "two.song").out,
              info.out.substr(0, info.out.find("one.song")) + "two.song" +
                  info.out.substr(info.out.find("one.song") + 8));

    const std::string cpp = slurp(d + "one.cpp");
    EXPECT_NE(cpp.find("#include \"song/embedded_song.h\""), std::string::npos);
    EXPECT_NE(cpp.find("kEmbeddedSongSize = " + std::to_string(song.size()) + ";"),
              std::string::npos);
    size_t bytes = 0;
    // Every "0x" counts as one byte of the embedded array, so the file's count must equal the
    // song's size.
    for (size_t at = cpp.find("0x"); at != std::string::npos; at = cpp.find("0x", at + 1)) {
        ++bytes;
    }
    EXPECT_EQ(bytes, song.size());
}

// A MIDI file that plays General MIDI programs (73, which no patch file of the
// file's own need define) and drums, rendered and built with no patch file.
std::vector<uint8_t> generalMidi() {
    MidiTrack music;
    // Program 73 on channel 0 and two notes on channel 9 (status 0x99), with the note-off 48 ticks
    // after the second drum; the file is format 0 with 96 ticks per quarter.
    music.event(0, {0xC0, 73})
        .event(0, {0x90, 72, 100})
        .event(0, {0x99, 36, 110})
        .event(48, {0x99, 42, 90})
        .event(48, {0x80, 72, 0})
        .event(0, {0xE0, 0, 80}) // pitch bend: the synthesizer has none
        .end();
    return testing::midiFile(0, 96, {music});
}

TEST(Cli, AMidiFilePlaysOnTheBuiltInBankWithoutAPatchFile) {
    TempFolder dir;
    const std::string d = dir.path().string() + "/";
    spit(d + "gm.mid", generalMidi());

    const Result rendered = tool("render " + d + "gm.mid -o " + d + "gm.wav --seed 3 --tail 1 "
                                 "--spectrogram " + d + "gm.png");
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_NE(rendered.out.find("integrated loudness: -"), std::string::npos) << rendered.out;
    EXPECT_NE(rendered.out.find("clamped samples: 0 "), std::string::npos) << rendered.out;
    // The ignored pitch bend is reported on stderr while the render still exits 0.
    EXPECT_NE(rendered.err.find("pitch bend ignored (1 event)"), std::string::npos)
        << rendered.err;
    // A PNG file starts with a byte followed by the letters "PNG", so bytes 1 to 3 identify it.
    EXPECT_EQ(slurp(d + "gm.png").substr(1, 3), "PNG");

    SF_INFO info{};
    SNDFILE* wav = sf_open((d + "gm.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr);
    std::vector<short> samples(static_cast<size_t>(info.frames) * 2);
    sf_readf_short(wav, samples.data(), info.frames);
    sf_close(wav);
    // A peak above 1000 shows that the built-in bank produced audible output.
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 1000) << "the file sounds";

    // The build gives the same song the render played: rendering it gives the same
    // samples.
    const Result built = tool("build --midi " + d + "gm.mid -o " + d + "gm.song");
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("3 channels with notes, 3 notes, 4 programs"), std::string::npos)
        << built.out; // flute and piano (program 0), the kick and hat patches
    const Result again = tool("render " + d + "gm.song -o " + d + "again.wav --seed 3 --tail 1");
    ASSERT_EQ(again.status, 0) << again.err;
    // With the same seed and tail, the built song must render to the same bytes as the direct MIDI
    // render.
    EXPECT_EQ(slurp(d + "again.wav"), slurp(d + "gm.wav"));

    // A patch file still replaces the bank.
    spit(d + "p.toml", std::string(kPatchText));
    spit(d + "in.mid", smallMidi());
    const Result own = tool("render " + d + "in.mid --patches " + d + "p.toml -o " + d +
                            "own.wav --seed 3");
    ASSERT_EQ(own.status, 0) << own.err;
    const Result viaBuild = tool("build --midi " + d + "in.mid --patches " + d + "p.toml -o " +
                                 d + "own.song");
    ASSERT_EQ(viaBuild.status, 0) << viaBuild.err;
    ASSERT_EQ(tool("render " + d + "own.song -o " + d + "own2.wav --seed 3").status, 0);
    // Rendering the MIDI file with the patch file and rendering the song built from the two must
    // give identical files.
    EXPECT_EQ(slurp(d + "own2.wav"), slurp(d + "own.wav"));
}

} // namespace
} // namespace minnow

// The minnow-tool program as a user meets it: exit codes, one error line per bad
// input with no output file left behind, reproducible renders, and the info/build
// round trip through files.
#include "audio/pcm.h"
#include "tests/tools/tool_fixture.h"
#include "tools/files/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace minnow {
namespace {

using testing::MidiTrack;
using testing::TempFolder;

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

void spit(const std::string& path, const std::vector<uint8_t>& contents) {
    spit(path, std::string(contents.begin(), contents.end()));
}

// Runs minnow-tool with `args`; its output goes to a folder of its own so that
// the folders under test hold only what the tool wrote, or to `out` when given.
Result tool(const std::string& args, const std::string& out = "") {
    TempFolder logs;
    const std::string command = std::string(MINNOW_TOOL) + " " + args + " >" +
                                (out.empty() ? logs.file("out") : out) + " 2>" +
                                logs.file("err") + " </dev/null";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out.empty() ? slurp(logs.file("out")) : "",
            slurp(logs.file("err"))};
}

// A character device at `path` with the numbers of `like` (/dev/null, /dev/full);
// false where the test may not make devices.
bool deviceLike(const std::string& path, const char* like) {
    struct stat info {};
    return ::stat(like, &info) == 0 &&
           ::mknod(path.c_str(), S_IFCHR | 0666, info.st_rdev) == 0;
}

bool isDeviceLike(const std::string& path, const char* like) {
    struct stat node {}, original {};
    return ::lstat(path.c_str(), &node) == 0 && ::stat(like, &original) == 0 &&
           S_ISCHR(node.st_mode) && node.st_rdev == original.st_rdev;
}

bool isFifo(const std::string& path) {
    struct stat node {};
    return ::lstat(path.c_str(), &node) == 0 && S_ISFIFO(node.st_mode);
}

// The reading end of a FIFO, drained by a thread of its own. It is opened for
// reading and writing, which never waits and never sees an end of file, so a tool
// that fails before opening the FIFO cannot hang the test; finish() collects what
// is left once the tool has exited. With `closeAfterFirstBytes`, it goes away as
// soon as something arrives, so the writer meets a pipe with no reader.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path, bool closeAfterFirstBytes = false)
        : fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)), closeEarly_(closeAfterFirstBytes) {
        EXPECT_GE(fd_, 0) << path;
        thread_ = std::thread([this] {
            while (!stop_ && fd_ >= 0) {
                pollfd p{fd_, POLLIN, 0};
                ::poll(&p, 1, 20);
                drain();
                if (closeEarly_ && !data_.empty()) {
                    ::close(fd_);
                    fd_ = -1;
                }
            }
        });
    }
    ~FifoReader() {
        if (thread_.joinable()) {
            finish();
        }
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    std::string finish() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) {
            drain();
            ::close(fd_);
            fd_ = -1;
        }
        return data_;
    }

  private:
    void drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            data_.append(buffer, static_cast<size_t>(got));
        }
    }

    int fd_;
    bool closeEarly_;
    std::atomic<bool> stop_{false};
    std::string data_;
    std::thread thread_;
};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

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
    music.event(0, {0xC0, 1})
        .event(0, {0x90, 60, 100})
        .event(96, {60, 0})
        .event(0, {0xB0, 1, 50})
        .event(0, {0x93, 55, 90})
        .event(96, {0x83, 55, 0})
        .end();
    return testing::midiFile(1, 96, {tempo, music});
}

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
        {"render -o x.wav --mute 0", 2, ""},
        {"render -o x.wav --solo 17", 2, ""},
        {"play --help", 0, "--watch"},
        {"play --seed many", 2, ""},
        {"play x.song --midi a.mid --patches p.toml", 2, ""}, // a song file or sources
        {"play --loop", 2, ""},
    };
    for (const Case& c : cases) {
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(Cli, BadInputsGiveOneLineAndLeaveNoFile) {
    TempFolder dir;
    spit(dir.file("garbage.song"), std::string("not a song at all"));
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("ok.toml"), std::string(kPatchText));
    spit(dir.file("bad.mid"), std::string("MTrk"));
    spit(dir.file("cut.mid"), std::string("MThd\0\0\0\6\0\0", 10));
    spit(dir.file("bad.toml"), std::string("[[patch]]\nosc1.mode = \"Triangle\"\n"));
    spit(dir.file("few.toml"), std::string("[[patch]]\n")); // the MIDI file selects program 1
    spit(dir.file("keep.wav"), std::string("old contents"));
    spit(dir.file("empty.mid"), std::string());
    spit(dir.file("empty.song"), std::string());
    SongData endless = testing::testSong(); // its last event lies days away
    endless.tempos = {{0, 9000000}};
    endless.channels[0].notes.push_back({0xFFFFFF, 60, 0});
    spit(dir.file("endless.song"), WriteSongImage(endless));
    ::mkdir(dir.file("folder").c_str(), 0755);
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
        // Refused before three hours of rendering, not after.
        {"render -o " + d + "folder --seconds 10800", d + "folder: is a folder"},
        {"render " + d + "endless.song -o " + d + "out.wav",
         d + "endless.song: the song with its tail lasts "},
        {"info " + d + "garbage.song", "garbage.song: ticks per quarter note (byte offset 0)"},
        {"build --midi " + d + "bad.mid --patches " + d + "ok.toml -o " + d + "out.song",
         d + "bad.mid: byte offset 0: not a Standard MIDI File"},
        {"build --midi " + d + "cut.mid --patches " + d + "ok.toml -o " + d + "out.song",
         d + "cut.mid: byte offset 10: the file ends after 10 bytes, inside its MThd header "
             "chunk"},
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
        {"render " + d + "in.mid -o " + d + "out.wav --voices " + d + "nofolder/v.csv",
         "nofolder/v.csv"},
        // An empty file is called empty, whatever its name says it is.
        {"render " + d + "empty.mid -o " + d + "out.wav", d + "empty.mid: the file is empty"},
        {"build --midi " + d + "empty.mid -o " + d + "out.song",
         d + "empty.mid: the file is empty"},
        {"info " + d + "empty.song", d + "empty.song: the file is empty"},
    };
    for (const Case& c : cases) {
        const Result r = tool(c.args);
        expectOneErrorLine(r, c.message);
        EXPECT_EQ(sorted(dir.entries()), before) << c.args;
    }
    EXPECT_EQ(slurp(dir.file("keep.wav")), "old contents");
}

// Renders, builds and info with standard output on a full device: the output
// cannot be written, so the run fails and says why.
TEST(Cli, AFailedWriteToStandardOutputIsAnError) {
    TempFolder dir;
    if (!deviceLike(dir.file("full"), "/dev/full")) {
        GTEST_SKIP() << "mknod needs root";
    }
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    ASSERT_EQ(
        tool("build --midi " + d + "in.mid --patches " + d + "p.toml -o " + d + "s.song").status,
        0);
    for (const std::string& args :
         {"info " + d + "s.song", "build --midi " + d + "in.mid --patches " + d + "p.toml -o " + d +
                                      "again.song",
          "render " + d + "s.song -o " + d + "s.wav --seconds 0.1", std::string("--help")}) {
        const Result r = tool(args, d + "full");
        expectOneErrorLine(r, "cannot write to standard output");
        if (args != "--help") {
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        }
    }
}

// Outputs that are not regular files: a device or a FIFO is written in place and
// stays what it was; a link is followed and stays a link; write errors on any of
// them fail with one line. What a FIFO carries is exactly the file's bytes.
TEST(Cli, DevicesFifosAndLinksAsOutputs) {
    TempFolder dir;
    if (!deviceLike(dir.file("null"), "/dev/null") || !deviceLike(dir.file("full"), "/dev/full")) {
        GTEST_SKIP() << "mknod needs root";
    }
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
    ::mkdir(dir.file("real").c_str(), 0755);
    ASSERT_EQ(::symlink("real/linked", dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("null", dir.file("null-link").c_str()), 0);
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    const std::string build = "build --midi " + d + "in.mid --patches " + d + "p.toml -o ";
    const std::string render = "render " + d + "s.song --seed 7 --seconds 1.5 -o ";
    ASSERT_EQ(tool(build + d + "s.song").status, 0);
    ASSERT_EQ(tool(render + d + "s16.wav").status, 0);
    ASSERT_EQ(tool(render + d + "f32.wav --format f32").status, 0);

    struct Case {
        std::string command; // the output's name follows
        std::string options; // after the output's name
        std::string same;    // the regular file it must equal
    };
    const std::vector<Case> cases = {
        {build, "", "s.song"},
        {render, "", "s16.wav"},
        {render, " --format f32", "f32.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + "OUTPUT" + c.options);
        auto run = [&](const char* output) { return tool(c.command + d + output + c.options); };
        const std::string expected = slurp(d + c.same);
        FifoReader reader(d + "fifo");
        const Result piped = run("fifo");
        EXPECT_EQ(piped.status, 0) << piped.err;
        const std::string got = reader.finish();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);

        for (const char* sink : {"null", "null-link"}) {
            const Result r = run(sink);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        expectOneErrorLine(run("full"), d + "full: cannot write: No space left on device");

        ASSERT_EQ(run("link").status, 0);
        EXPECT_TRUE(slurp(d + "real/linked") == expected);
    }
    {
        // The reader goes away after the first bytes of a longer render.
        FifoReader reader(d + "fifo", true);
        expectOneErrorLine(tool("render " + d + "s.song --seconds 5 -o " + d + "fifo"),
                           d + "fifo: cannot write: Broken pipe");
        reader.finish();
    }
    EXPECT_TRUE(isDeviceLike(d + "null", "/dev/null"));
    EXPECT_TRUE(isDeviceLike(d + "full", "/dev/full"));
    EXPECT_TRUE(isFifo(d + "fifo"));
    struct stat link {};
    ASSERT_EQ(::lstat((d + "link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(TempFolder::sortedEntries(dir.path() / "real"), std::vector<std::string>{"linked"});
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"f32.wav", "fifo", "full", "in.mid", "link", "null",
                                        "null-link", "p.toml", "real", "s.song", "s16.wav"}));
}

// Two files of one command that are one file: two outputs, or an output and an
// input, whatever names lead to it. Refused in one line before anything is
// written; only the null device takes several outputs.
TEST(Cli, OutputsThatNameOneFileAreRefused) {
    TempFolder dir;
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    spit(dir.file("keep.wav"), std::string("old contents"));
    ASSERT_EQ(::link(dir.file("keep.wav").c_str(), dir.file("hard.wav").c_str()), 0);
    ASSERT_EQ(::symlink("later.wav", dir.file("dangling.wav").c_str()), 0);
    ::mkdir(dir.file("sub").c_str(), 0755);
    const std::vector<std::string> before = sorted(dir.entries());
    const std::string d = dir.path().string() + "/";
    const std::string render = "render " + d + "in.mid --seconds 0.5 ";
    const std::string build = "build --midi " + d + "in.mid ";

    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {render + "-o " + d + "x.wav --spectrogram " + d + "x.wav",
         "-o " + d + "x.wav and --spectrogram " + d +
             "x.wav name the same file; give each output a file of its own"},
        {render + "-o " + d + "x.wav --voices " + d + "./x.wav", "--voices " + d + "./x.wav"},
        {render + "-o " + d + "sub/../x.wav --voices " + d + "x.wav", "name the same file"},
        {render + "-o " + d + "dangling.wav --spectrogram " + d + "later.wav",
         "name the same file"},
        {render + "-o " + d + "keep.wav --voices " + d + "hard.wav", "name the same file"},
        {render + "-o - --voices /dev/stdout", "-o - and --voices /dev/stdout name the same file"},
        {build + "-o " + d + "x.song --emit-cpp " + d + "x.song",
         "-o " + d + "x.song and --emit-cpp " + d + "x.song name the same file"},
        {build + "-o " + d + "in.mid",
         "--midi " + d + "in.mid and -o " + d +
             "in.mid name the same file; an output must not overwrite an input"},
        {"render " + d + "in.mid --patches " + d + "p.toml -o " + d + "p.toml",
         "--patches " + d + "p.toml and -o " + d + "p.toml name the same file"},
    };
    for (const Case& c : cases) {
        expectOneErrorLine(tool(c.args), c.message);
        EXPECT_EQ(sorted(dir.entries()), before) << c.args;
    }
    EXPECT_EQ(slurp(dir.file("keep.wav")), "old contents");
    const std::vector<uint8_t> midi = smallMidi();
    EXPECT_EQ(slurp(dir.file("in.mid")), std::string(midi.begin(), midi.end()));

    const Result discarded = tool(render + "-o /dev/null --spectrogram /dev/null");
    EXPECT_EQ(discarded.status, 0) << discarded.err;
}

// minnow-tool with its standard output a pipe to this test, as in
// `minnow-tool render ... -o - | player`: everything it wrote there, and its
// standard error.
Result toolIntoPipe(const std::vector<std::string>& args) {
    TempFolder logs;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return {-1, "", "no pipe"};
    }
    std::vector<const char*> argv = {MINNOW_TOOL};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    const std::string err = logs.file("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(errFd, 2);
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buffer[65536];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) {
            out.append(buffer, static_cast<size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, slurp(err)};
}

// A render or a build streamed into a pipe, named as "-" or as /dev/stdout: the
// same bytes as the file, its sizes filled in (the length is known before the
// render starts), and the report on standard error instead.
TEST(Cli, ResultsStreamIntoAPipe) {
    TempFolder dir;
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    const std::vector<std::string> render = {"render", d + "in.mid", "--patches", d + "p.toml",
                                             "--seed", "5",          "--seconds", "1.25"};
    const std::vector<std::string> build = {"build", "--midi", d + "in.mid", "--patches",
                                            d + "p.toml"};
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> options;
        std::string file;
        std::string report; // how the report goes on after the output's name
    };
    const std::vector<Case> cases = {
        {render, {}, "a.wav", ": 1.250 s of "},
        {render, {"--format", "f32"}, "f.wav", ": 1.250 s of "},
        {build, {}, "s.song", ": "},
    };
    for (const Case& c : cases) {
        auto run = [&c](const std::string& output) {
            std::vector<std::string> args = c.command;
            args.insert(args.end(), {"-o", output});
            args.insert(args.end(), c.options.begin(), c.options.end());
            return toolIntoPipe(args);
        };
        const Result toFile = run(d + c.file);
        ASSERT_EQ(toFile.status, 0) << toFile.err;
        EXPECT_EQ(toFile.err, ""); // the report goes to standard output then
        EXPECT_EQ(toFile.out.rfind(d + c.file + c.report, 0), 0u) << toFile.out;
        const std::string expected = slurp(d + c.file);
        ASSERT_FALSE(expected.empty());
        for (const char* output : {"-", "/dev/stdout"}) {
            SCOPED_TRACE(c.file + " as " + output);
            const Result r = run(output);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, not " << expected.size();
            const std::string shown = output == std::string("-") ? "standard output" : output;
            EXPECT_EQ(r.err.rfind(shown + c.report, 0), 0u) << r.err;
        }
    }
    // The WAV header's sizes: RIFF's is the rest of the file, data's the samples.
    const std::string wav = slurp(d + "a.wav");
    auto word = [&wav](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(wav[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 3])) << 24;
    };
    EXPECT_EQ(word(4), wav.size() - 8);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(word(40), 55125u * 4);
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"a.wav", "f.wav", "in.mid", "p.toml", "s.song"}));
}

// "-" on a terminal is refused: a WAV file would only garble the screen.
TEST(Cli, StandardOutputOnATerminalIsRefused) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    const Result r = tool("render --seconds 0.1 -o -", terminal);
    ::close(master);
    expectOneErrorLine(r, "standard output is a terminal");
}

// Output names up to the longest a file system holds work, though the temporary
// name is longer than the name itself.
TEST(Cli, TheLongestOutputNamesWork) {
    TempFolder dir;
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    for (size_t length : {250u, 254u, 255u}) {
        const std::string name(length, 'n');
        const Result built =
            tool("build --midi " + d + "in.mid --patches " + d + "p.toml -o " + d + name);
        EXPECT_EQ(built.status, 0) << built.err;
        EXPECT_FALSE(slurp(d + name).empty()) << length;
    }
    EXPECT_EQ(dir.entries().size(), 5u);
}

// A render under way, stopped by each signal that ends a program: no temporary
// file stays, the program ends by that very signal, and says what it did not write.
TEST(Cli, AStopSignalLeavesNoPartialFile) {
    struct Case {
        int signal;
        bool ignoredByTheCaller; // as nohup leaves SIGHUP
    };
    const std::vector<Case> cases = {{SIGHUP, false},  {SIGINT, false},  {SIGQUIT, false},
                                     {SIGTERM, false}, {SIGUSR1, false}, {SIGALRM, false},
                                     {SIGHUP, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal) + std::string(c.ignoredByTheCaller ? ", ignored" : ""));
        TempFolder dir, logs;
        const std::string out = dir.file("out.wav");
        const std::string seconds = c.ignoredByTheCaller ? "0.5" : "3000";
        const char* argv[] = {MINNOW_TOOL, "render", "-o", out.c_str(), "--seconds",
                              seconds.c_str(), nullptr};
        const std::string err = logs.file("err");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int nullFd = ::open("/dev/null", O_RDWR);
            ::dup2(nullFd, 0);
            ::dup2(nullFd, 1);
            ::dup2(errFd, 2);
            const rlimit noCore{0, 0}; // SIGQUIT would dump core
            ::setrlimit(RLIMIT_CORE, &noCore);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(c.signal, c.ignoredByTheCaller ? SIG_IGN : SIG_DFL);
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        // Stopped as soon as its temporary file exists, whatever it is doing then.
        int status = 0;
        bool exited = false;
        for (int waited = 0; waited < 20000 && dir.entries().empty(); ++waited) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            ::usleep(1000);
        }
        if (exited) {
            ADD_FAILURE() << "ended before its output was opened: " << slurp(err);
            continue;
        }
        ASSERT_FALSE(dir.entries().empty()) << "no temporary file after 20 s";
        ::kill(pid, c.signal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (c.ignoredByTheCaller) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << slurp(err);
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_TRUE(dir.entries().empty());
        EXPECT_EQ(slurp(err), "minnow-tool: stopped by signal " + std::to_string(c.signal) + "; " +
                                  out + " was not written\n");
    }
}

TEST(Cli, RenderIsReproducibleAndTheSameForEveryChunk) {
    TempFolder dir;
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    ASSERT_EQ(
        tool("build --midi " + d + "in.mid --patches " + d + "p.toml -o " + d + "s.song").status,
        0);

    const Result first = tool("render " + d + "s.song -o " + d + "a.wav --seed 7 --seconds 1.5");
    ASSERT_EQ(first.status, 0) << first.err;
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
    EXPECT_EQ(a.size(), 44u + 4u * 66150u);
    EXPECT_EQ(slurp(d + "b.wav"), a);
    EXPECT_EQ(slurp(d + "c.wav"), a);

    ASSERT_EQ(tool("render " + d + "s.song -o " + d +
                   "f.wav --seed 7 --seconds 1.5 --format f32 --chunk 64")
                  .status,
              0);
    ASSERT_EQ(
        tool("render " + d + "s.song -o " + d + "g.wav --seed 7 --seconds 1.5 --format f32").status,
        0);
    EXPECT_EQ(slurp(d + "f.wav"), slurp(d + "g.wav"));

    // The 16-bit file is the audio output's conversion of the float file.
    SF_INFO info{};
    SNDFILE* floats = sf_open((d + "f.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(floats, nullptr);
    std::vector<float> f(2 * static_cast<size_t>(info.frames));
    sf_readf_float(floats, f.data(), info.frames);
    sf_close(floats);
    SNDFILE* shorts = sf_open((d + "a.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(shorts, nullptr);
    std::vector<short> s(2 * static_cast<size_t>(info.frames));
    sf_readf_short(shorts, s.data(), info.frames);
    sf_close(shorts);
    ASSERT_EQ(s.size(), f.size());
    bool sounded = false;
    for (size_t i = 0; i < f.size(); ++i) {
        ASSERT_EQ(s[i], FloatToPcm(f[i], 32768.0f)) << i;
        sounded = sounded || s[i] != 0;
    }
    EXPECT_TRUE(sounded);
}

// The small song plays on channels 1 and 4: muting 1 and soloing 4 leave the same
// channel, bit for bit; muting both leaves silence.
TEST(Cli, RenderMuteAndSoloLeaveChannelsOutOfTheMix) {
    TempFolder dir;
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    ASSERT_EQ(
        tool("build --midi " + d + "in.mid --patches " + d + "p.toml -o " + d + "s.song").status,
        0);
    const std::string render = "render " + d + "s.song --seed 7 --seconds 1.5 -o " + d;
    for (const char* args : {"all.wav", "m1.wav --mute 1", "s4.wav --solo 4",
                             "none.wav --mute 1 --mute 4", "s1.wav --solo 1 --solo 4 --mute 4"}) {
        const Result r = tool(render + args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }
    const std::string all = slurp(d + "all.wav");
    EXPECT_EQ(slurp(d + "m1.wav"), slurp(d + "s4.wav"));
    EXPECT_NE(slurp(d + "m1.wav"), all);
    EXPECT_NE(slurp(d + "s1.wav"), all);
    EXPECT_NE(slurp(d + "s1.wav"), slurp(d + "m1.wav"));
    const std::string none = slurp(d + "none.wav");
    ASSERT_EQ(none.size(), all.size());
    EXPECT_EQ(none.substr(44), std::string(none.size() - 44, '\0'));
}

// --from starts the file at a time of the song: the same samples as that stretch
// of a render from the start, whatever the chunk; a start past the song's end
// (with its tail) is the command line's fault.
TEST(Cli, RenderFromATimeIsThatStretchOfTheWholeRender) {
    TempFolder dir;
    const std::string d = dir.path().string() + "/";
    ASSERT_EQ(tool("render -o " + d + "whole.wav --seed 3 --seconds 3 --format f32").status, 0);
    const std::string whole = slurp(d + "whole.wav");
    for (const char* args : {"--from 1.25 --seconds 1.5", "--from 0:01.25 --seconds 1.5 --chunk 77"}) {
        SCOPED_TRACE(args);
        const Result r =
            tool("render -o " + d + "part.wav --seed 3 --format f32 " + std::string(args));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string part = slurp(d + "part.wav");
        const size_t header = whole.size() - 8u * 3 * 44100;
        ASSERT_EQ(part.size(), header + 8u * 66150u);
        EXPECT_EQ(part.substr(header), whole.substr(header + 8u * 55125u, 8u * 66150u));
    }
    // Without --seconds: to the end of the song and its tail.
    const Result tail = tool("render -o " + d + "tail.wav --seed 3 --from 2:30 --tail 1");
    ASSERT_EQ(tail.status, 0) << tail.err;
    EXPECT_NE(tail.out.find(" s of embedded song"), std::string::npos) << tail.out;
    for (const char* bad : {"--from 9:00", "--from 1:2", "--from later"}) {
        const Result r = tool("render -o " + d + "bad.wav " + std::string(bad));
        EXPECT_EQ(r.status, 2) << bad << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("minnow-tool: error: --from", 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(d + "bad.wav")) << bad;
    }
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
    spit(d + "printed.toml", info.out);
    const Result again =
        tool("build --midi " + d + "in.mid --patches " + d + "printed.toml -o " + d + "two.song");
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string song = slurp(d + "one.song");
    EXPECT_EQ(slurp(d + "two.song"), song);
    EXPECT_EQ(tool("info " + d + "two.song").out,
              info.out.substr(0, info.out.find("one.song")) + "two.song" +
                  info.out.substr(info.out.find("one.song") + 8));

    const std::string cpp = slurp(d + "one.cpp");
    EXPECT_NE(cpp.find("#include \"song/embedded_song.h\""), std::string::npos);
    EXPECT_NE(cpp.find("kEmbeddedSongSize = " + std::to_string(song.size()) + ";"),
              std::string::npos);
    size_t bytes = 0;
    for (size_t at = cpp.find("0x"); at != std::string::npos; at = cpp.find("0x", at + 1)) {
        ++bytes;
    }
    EXPECT_EQ(bytes, song.size());
}

// A MIDI file that plays General MIDI programs (73, which no patch file of the
// file's own need define) and drums, rendered and built with no patch file.
// The voice timeline: one row per request, the total the sum of the channels, the
// notes of the small song on their own channels at their own times, and the summary's
// peak the largest total. Measuring an arrangement's polyphony leans on all of it.
TEST(Cli, RenderWritesTheVoicesInUseAfterEachRequest) {
    TempFolder dir;
    spit(dir.file("in.mid"), smallMidi());
    spit(dir.file("p.toml"), std::string(kPatchText));
    const std::string d = dir.path().string() + "/";
    const Result r = tool("render " + d + "in.mid --patches " + d + "p.toml -o " + d +
                          "a.wav --seed 7 --seconds 3 --chunk 4410 --voices " + d + "v.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(d + "v.csv: voices per request\n"), std::string::npos) << r.out;

    std::istringstream csv(slurp(d + "v.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "seconds,voices,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,ch13,"
                    "ch14,ch15,ch16");
    struct Row {
        double seconds;
        std::vector<int> counts; // total, then channels 1 to 16
    };
    std::vector<Row> rows;
    while (std::getline(csv, line)) {
        std::istringstream fields(line);
        Row row{};
        std::string field;
        std::getline(fields, field, ',');
        row.seconds = std::stod(field);
        while (std::getline(fields, field, ',')) {
            row.counts.push_back(std::stoi(field));
        }
        ASSERT_EQ(row.counts.size(), 17u) << line;
        int sum = 0;
        for (size_t ch = 1; ch < row.counts.size(); ++ch) {
            sum += row.counts[ch];
        }
        EXPECT_EQ(row.counts[0], sum) << line;
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 30u); // 3 s in requests of 0.1 s
    int peak = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(rows[i].seconds, 0.1 * static_cast<double>(i + 1), 1e-4);
        peak = std::max(peak, rows[i].counts[0]);
    }
    // Channel 1 holds a note for the first 0.4 s and ends on its release at once;
    // channel 4 holds one for the next 0.4 s and fades out in well under two seconds.
    EXPECT_EQ(rows[1].counts[1], 1);
    EXPECT_EQ(rows[1].counts[4], 0);
    EXPECT_EQ(rows[5].counts[1], 0);
    EXPECT_EQ(rows[5].counts[4], 1);
    EXPECT_EQ(rows[29].counts[0], 0);
    EXPECT_NE(r.out.find("peak voices: " + std::to_string(peak) + " of 32\n"), std::string::npos)
        << r.out;
}

std::vector<uint8_t> generalMidi() {
    MidiTrack music;
    music.event(0, {0xC0, 73})
        .event(0, {0x90, 72, 100})
        .event(0, {0x99, 36, 110})
        .event(48, {0x99, 42, 90})
        .event(48, {0x80, 72, 0})
        .event(0, {0xA0, 72, 80}) // key pressure: the bank follows channel pressure only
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
    EXPECT_NE(rendered.err.find("key pressure ignored (1 event)"), std::string::npos)
        << rendered.err;
    EXPECT_EQ(slurp(d + "gm.png").substr(1, 3), "PNG");

    SF_INFO info{};
    SNDFILE* wav = sf_open((d + "gm.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr);
    std::vector<short> samples(static_cast<size_t>(info.frames) * 2);
    sf_readf_short(wav, samples.data(), info.frames);
    sf_close(wav);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 1000) << "the file sounds";

    // The build gives the same song the render played: rendering it gives the same
    // samples.
    const Result built = tool("build --midi " + d + "gm.mid -o " + d + "gm.song");
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("3 channels with notes, 3 notes, 4 programs"), std::string::npos)
        << built.out; // flute and piano (program 0), the kick and hat patches
    const Result again = tool("render " + d + "gm.song -o " + d + "again.wav --seed 3 --tail 1");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(d + "again.wav"), slurp(d + "gm.wav"));

    // Saved in a RIFF RMID wrapper, the file is the same song.
    spit(d + "gm.rmi", testing::rmidFile(generalMidi()));
    const Result wrapped = tool("render " + d + "gm.rmi -o " + d + "rmi.wav --seed 3 --tail 1");
    ASSERT_EQ(wrapped.status, 0) << wrapped.err;
    EXPECT_EQ(slurp(d + "rmi.wav"), slurp(d + "gm.wav"));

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
    EXPECT_EQ(slurp(d + "own2.wav"), slurp(d + "own.wav"));
}

// A MIDI file of one track from events at absolute ticks, in order; a tempo is an
// event of three bytes, 0x51 and the tempo.
struct TimedEvent {
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> midiAt(uint16_t division, const std::vector<TimedEvent>& events) {
    std::vector<uint8_t> track;
    uint32_t previous = 0;
    for (const TimedEvent& e : events) {
        testing::putVarLength(track, e.tick - previous);
        previous = e.tick;
        if (e.bytes[0] == 0x51) {
            track.insert(track.end(), {0xFF, 0x51, 0x03, e.bytes[1], e.bytes[2], e.bytes[3]});
        } else {
            track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        }
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    testing::putBigEndian(file, division, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    testing::putBigEndian(file, static_cast<uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

std::vector<uint8_t> tempo(uint32_t micros) {
    return {0x51, static_cast<uint8_t>(micros >> 16), static_cast<uint8_t>(micros >> 8),
            static_cast<uint8_t>(micros)};
}

// MIDI files that the song format cannot state as they are: rests longer than a
// time delta of 24 bits, tempos slower than its tempo word. Each has a twin that it
// can: fewer ticks per quarter note, so the same times in fewer ticks, or a tempo
// and tick rate both divided by 3 (or 2). The twins play the same notes at the same
// frames, so their renders are the same to the bit, header and all.
TEST(Cli, LongRestsAndSlowTemposPlayExactlyAsTheirTwinsThatFit) {
    // A note on channel 1, then five minutes of rest at 120 bpm, then another, over
    // an organ's drone held all along on the same channel.
    auto rest = [](uint32_t scale) {
        return std::vector<TimedEvent>{{0, tempo(500000)},
                                       {0, {0xC0, 19}},
                                       {0, {0x90, 36, 70}},
                                       {0, {0x90, 60, 100}},
                                       {300 * scale, {0x80, 60, 0}},
                                       {(300 + 180000) * scale, {0x90, 64, 100}},
                                       {(600 + 180000) * scale, {0x80, 64, 0}},
                                       {(600 + 180000) * scale, {0x80, 36, 0}}};
    };
    // Notes every quarter on channel 1 for five minutes, while its program,
    // modulation wheel (vibrato on the General MIDI bank), volume, pitch bend and
    // the tempo change only at the start and after five minutes: long gaps in every
    // list but the notes'.
    auto steady = [](uint32_t scale) {
        std::vector<TimedEvent> events = {{0, tempo(500000)},
                                          {0, {0xC0, 40}},
                                          {0, {0xB0, 1, 100}},
                                          {0, {0xB0, 7, 90}},
                                          {0, {0xE0, 0, 70}}};
        for (uint32_t quarter = 0; quarter < 620; ++quarter) {
            const uint32_t at = quarter * 300 * scale;
            if (quarter == 600) {
                events.insert(events.end(), {{at, tempo(400000)},
                                             {at, {0xC0, 41}},
                                             {at, {0xB0, 1, 20}},
                                             {at, {0xB0, 7, 100}},
                                             {at, {0xE0, 0, 50}}});
            }
            events.push_back({at, {0x90, static_cast<uint8_t>(60 + quarter % 12), 90}});
            events.push_back(
                {at + 200 * scale, {0x80, static_cast<uint8_t>(60 + quarter % 12), 0}});
        }
        return events;
    };
    // A stretch at `slow` microseconds per quarter note between two at `normal`.
    auto slowStretch = [](uint32_t normal, uint32_t slow) {
        std::vector<TimedEvent> events = {{0, tempo(normal)}, {0, {0x90, 60, 90}}};
        events.push_back({480, {0x80, 60, 0}});
        events.push_back({960, tempo(slow)});
        for (uint32_t at : {960u, 1000u, 1100u, 1500u, 1911u}) {
            events.push_back({at, {0x91, static_cast<uint8_t>(at % 50 + 40), 100}});
            events.push_back({at + 7, {0x81, static_cast<uint8_t>(at % 50 + 40), 0}});
        }
        events.insert(events.end(),
                      {{1920, tempo(normal)}, {1920, {0x90, 67, 90}}, {2400, {0x80, 67, 0}}});
        return events;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> beyond;
        std::vector<uint8_t> twin;
    };
    const std::vector<Case> cases = {
        {"five minutes of rest", midiAt(30000, rest(100)), midiAt(300, rest(1))},
        {"long gaps but in the notes", midiAt(30000, steady(100)), midiAt(300, steady(1))},
        // 15,999,999 = 3 x 5,333,333, odd; 500,001 = 3 x 166,667.
        {"slow odd tempo", midiAt(960, slowStretch(500001, 15999999)),
         midiAt(320, slowStretch(166667, 5333333))},
        {"slow even tempo", midiAt(960, slowStretch(500000, 16777214)),
         midiAt(480, slowStretch(250000, 8388607))},
    };
    TempFolder dir;
    const std::string d = dir.path().string() + "/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(d + "beyond.mid", c.beyond);
        spit(d + "twin.mid", c.twin);
        const Result beyond = tool("render " + d + "beyond.mid -o " + d + "beyond.wav --seed 9");
        ASSERT_EQ(beyond.status, 0) << beyond.err;
        const Result twin = tool("render " + d + "twin.mid -o " + d + "twin.wav --seed 9");
        ASSERT_EQ(twin.status, 0) << twin.err;
        const std::string expected = slurp(d + "twin.wav");
        const std::string got = slurp(d + "beyond.wav");
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the renders differ";
        // And it builds, as a song that renders the same.
        const Result built = tool("build --midi " + d + "beyond.mid -o " + d + "beyond.song");
        ASSERT_EQ(built.status, 0) << built.err;
        ASSERT_EQ(tool("render " + d + "beyond.song -o " + d + "song.wav --seed 9").status, 0);
        EXPECT_TRUE(slurp(d + "song.wav") == got);
    }
}

} // namespace
} // namespace minnow

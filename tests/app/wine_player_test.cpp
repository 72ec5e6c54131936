// The Windows build, run under Wine from this machine: its render equals this
// build's bit for bit; its DirectSound device plays through a private sound server;
// and the fixed-seed player, run in a terminal (tmux) as a person would run it,
// shows its banner, plays the song into the server bit for bit, ends on Escape
// with exit code 0, at once even while the sound server hangs.
//
// The Windows build's folder comes from MINNOW_WINDOWS_BUILD (./dev windows sets
// it); without it these tests are skipped. WINEPREFIX, if set, names a prefix
// ready for use whose wineserver the caller keeps running; otherwise each test
// makes a private prefix and ends its wineserver.
#include "tests/audio/recording.h"
#include "tests/audio/sound_server.h"
#include "tests/app/tune.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace minnow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Child;
using testing::Recorder;
using testing::SoundServer;
using testing::TempDir;

const std::string kRenderRaw = MINNOW_RENDER_RAW;
constexpr int kSeed = MINNOW_TEST_SEED;
// This build's minnow-tool, which makes Windows players when it carries the
// template.
const std::string kTool = MINNOW_TOOL;
constexpr bool kToolCarriesWindowsTemplate = MINNOW_TOOL_CARRIES_WINDOWS_TEMPLATE;


// Every line the player prints, in order; the console shows no empty ones apart.
const std::vector<std::string> kScreenLines = {
    "minnow 0.1.0 - a tiny software-synthesizer music player",
    "code and synthesizer: the minnow developers",
    "Now Playing: 'Nightglass' by lumen",
    "hi guys&gals",
    "enjoy.",
    "press ESC to quit",
};

std::string windowsBuild() {
    const char* dir = std::getenv("MINNOW_WINDOWS_BUILD");
    return dir != nullptr ? std::filesystem::absolute(dir).string() : "";
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(" \r") + 1);
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The process ids of `pid`'s children.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::istringstream list(testing::readFile("/proc/" + std::to_string(pid) + "/task/" +
                                              std::to_string(pid) + "/children"));
    for (pid_t child = 0; list >> child;) {
        children.push_back(child);
    }
    return children;
}

// CPU time (user + system) of a process, in seconds; 0 once it has gone.
double cpuSecondsOf(pid_t pid) {
    const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return 0.0;
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stoull(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void stopProcess(pid_t pid) {
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) {
        return;
    }
    const auto deadline = Clock::now() + 3s;
    while (::kill(pid, 0) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
}

// A recording under Wine against the render of the same song. Frames are compared
// as 32-bit words; the sound server inserts runs of all-zero frames now and then
// (the stream resumes exactly where it stopped), and the ring plays a lap of silence
// first, so every all-zero frame is dropped on both sides before comparing.
struct SoundingMatch {
    size_t matched = 0;  // sounding frames equal
    size_t inserted = 0; // zero frames the recording has that the render has not
    size_t runs = 0;
    size_t longest = 0;
    std::string problem; // empty when every sounding frame recorded is the render's
};

SoundingMatch matchSounding(const std::vector<int16_t>& recordedSamples,
                            const std::vector<uint8_t>& expectedPcm) {
    auto frames = [](const uint8_t* bytes, size_t count) {
        std::vector<uint32_t> out(count);
        for (size_t i = 0; i < count; ++i) {
            out[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                     static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
        }
        return out;
    };
    const std::vector<uint32_t> expected = frames(expectedPcm.data(), expectedPcm.size() / 4);
    const std::vector<uint32_t> recorded =
        frames(reinterpret_cast<const uint8_t*>(recordedSamples.data()), recordedSamples.size() / 2);
    std::vector<uint32_t> expectedSound;
    std::vector<uint32_t> recordedSound;
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(expectedSound),
                 [](uint32_t f) { return f != 0; });
    std::copy_if(recorded.begin(), recorded.end(), std::back_inserter(recordedSound),
                 [](uint32_t f) { return f != 0; });
    SoundingMatch match;
    if (recordedSound.size() >= expectedSound.size()) {
        match.problem = "the render is shorter than what was played";
        return match;
    }
    const auto differs =
        std::mismatch(recordedSound.begin(), recordedSound.end(), expectedSound.begin());
    if (differs.first != recordedSound.end()) {
        match.problem = "the recording differs from the render at sounding frame " +
                        std::to_string(differs.first - recordedSound.begin()) + " of " +
                        std::to_string(recordedSound.size());
    }

    // What was dropped: zero frames between the recording's first and last sounding
    // frames, less those the render has over the same stretch of the song.
    match.matched = static_cast<size_t>(differs.first - recordedSound.begin());
    if (match.matched > 0) {
        auto lastOf = [&](const std::vector<uint32_t>& all, std::vector<uint32_t>::const_iterator first) {
            size_t seen = 0;
            auto last = first;
            for (auto it = first; it != all.end() && seen < match.matched; ++it) {
                if (*it != 0) {
                    ++seen;
                    last = it;
                }
            }
            return last;
        };
        auto sounding = [](uint32_t f) { return f != 0; };
        const auto firstR = std::find_if(recorded.begin(), recorded.end(), sounding);
        const auto lastR = lastOf(recorded, firstR);
        const auto firstE = std::find_if(expected.begin(), expected.end(), sounding);
        const auto lastE = lastOf(expected, firstE);
        // Runs of zeros in the recording that the render does not have: walk both.
        auto e = firstE;
        size_t run = 0;
        for (auto r = firstR; r <= lastR; ++r) {
            if (*r == 0 && (e > lastE || *e != 0)) {
                ++run; // a zero the render has not here: inserted
                continue;
            }
            if (run > 0) {
                ++match.runs;
                match.longest = std::max(match.longest, run);
                match.inserted += run;
                run = 0;
            }
            ++e;
        }
    }
    return match;
}

class WinePlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        build = windowsBuild();
        if (build.empty()) {
            GTEST_SKIP() << "MINNOW_WINDOWS_BUILD names no Windows build (./dev windows runs these)";
        }
        wine = testing::findOnPath("wine");
        ASSERT_FALSE(wine.empty()) << "wine is needed (Debian: wine wine64; ./dev windows installs it)";
        ASSERT_FALSE(directory.path().empty());
        testing::preparePrivateHome(directory.path() + "/home");
        std::filesystem::create_directories(directory.path() + "/run");
        if (const char* prefix = std::getenv("WINEPREFIX")) {
            winePrefix = prefix;
        } else {
            winePrefix = directory.path() + "/wine-prefix";
            ownPrefix = true;
        }
        useEnvironment(testing::childEnvironment(directory.path() + "/home", directory.path() + "/run"));
        if (ownPrefix) {
            // A new prefix is made at the first start; a persistent server keeps the
            // later starts quick.
            ASSERT_EQ(run({"wineboot", "--init"}, 120s), 0);
            ASSERT_EQ(run({"wineserver", "--persistent"}, 30s), 0);
        }
    }

    void TearDown() override {
        for (pid_t pid : started) {
            stopProcess(pid);
        }
        if (ownPrefix) {
            run({"wineserver", "--kill"}, 30s);
        }
    }

    // The children's environment: `base` and the Wine settings.
    void useEnvironment(std::vector<std::string> base) {
        env = std::move(base);
        env.push_back("WINEPREFIX=" + winePrefix);
        env.push_back("WINEDEBUG=-all");
        env.push_back("WINEDLLOVERRIDES=mscoree,mshtml="); // no installer dialogs in a new prefix
    }

    // Runs a program to its end; its exit code, or -1 if it did not end in time.
    int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
            const std::string& out = "") {
        Child child;
        const std::string log = directory.path() + "/run.log";
        if (!child.start(argv, env, out.empty() ? log : out, log)) {
            ADD_FAILURE() << argv[0] << " did not start";
            return -1;
        }
        int status = 0;
        if (!child.wait(timeout, status)) {
            ADD_FAILURE() << argv[0] << " still running after " << timeout.count() << " ms";
            return -1;
        }
        lastLog = testing::readFile(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // A tmux command on the test's own tmux server; what it printed.
    std::string tmux(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {
            "tmux", "-S", directory.path() + "/tmux-" + std::to_string(terminals) + ".socket",
            "-f", "/dev/null"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string out = directory.path() + "/tmux.out";
        EXPECT_EQ(run(argv, 10s, out), 0) << lastLog;
        return testing::readFile(out);
    }

    // A player (by default the fixed-seed one) in a terminal of a private tmux
    // server, up to its prompt (or up to `shown`). The shell around it notes its
    // exit code and keeps the pane open; Ctrl-C reaches the player and leaves the
    // shell waiting for it.
    void startPlayerInTerminal(const std::string& program = "",
                               const std::string& shown = kScreenLines.back()) {
        tmux({"new-session", "-d", "-x", "100", "-y", "30", "sh", "-c",
              "trap : INT; \"$0\" \"$1\"; echo $? > \"$2\"; exec sleep 600", wine,
              program.empty() ? build + "/app/minnow-fixed-seed.exe" : program, exitFile()});
        std::istringstream pids(tmux({"display-message", "-p", "#{pid} #{pane_pid}"}));
        pid_t tmuxServer = 0;
        pid_t shell = 0;
        pids >> tmuxServer >> shell;
        ASSERT_GT(tmuxServer, 0);
        started.push_back(tmuxServer);
        ASSERT_GT(shell, 0);

        // The player is the shell's one child (wine runs the program in its own
        // process).
        for (auto deadline = Clock::now() + 10s; player == 0 && Clock::now() < deadline;) {
            const std::vector<pid_t> children = childrenOf(shell);
            if (!children.empty()) {
                player = children.front();
            }
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GT(player, 0);
        started.insert(started.begin(), player);

        for (auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
            screen = tmux({"capture-pane", "-p"});
            if (screen.find(shown) != std::string::npos) {
                promptShown = Clock::now();
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no prompt:\n" << screen;
    }

    // Types a key (tmux's name of it) and waits for the player's end; expects exit
    // code 0. How long the end took, in seconds.
    double endWith(const std::string& key) {
        tmux({"send-keys", key});
        const auto typed = Clock::now();
        while (testing::readFile(exitFile()).empty() && Clock::now() - typed < 15s) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(testing::readFile(exitFile()), "0\n")
            << "the player did not end with exit code 0 on " << key;
        return std::chrono::duration<double>(Clock::now() - typed).count();
    }

    // Ends the terminal and whatever still runs in it, so that the next
    // startPlayerInTerminal starts afresh.
    void closeTerminal() {
        tmux({"kill-server"});
        // The next terminal gets a server of its own: kill-server returns before the
        // old server has let go of its socket, and a client that reaches the dying
        // server is told "server exited unexpectedly".
        ++terminals;
        stopProcess(player);
        started.clear();
        player = 0;
        std::filesystem::remove(exitFile());
    }

    std::string exitFile() const { return directory.path() + "/exit-code"; }

    std::string build;
    std::string wine;
    TempDir directory;
    std::string winePrefix;
    bool ownPrefix = false;
    std::vector<std::string> env;
    std::string lastLog;
    std::vector<pid_t> started; // stopped by TearDown
    pid_t player = 0;
    int terminals = 0; // terminals closed so far, which names the next one's socket
    std::string screen; // the terminal at the prompt
    Clock::time_point promptShown;
};

TEST_F(WinePlayerTest, WindowsRenderEqualsThisBuildsRenderBitForBit) {
    // The whole song (158 s) and a tail, as the engine's floats.
    const std::string seconds = "165";
    const std::string windows = directory.path() + "/windows.f32";
    const std::string here = directory.path() + "/here.f32";
    const auto start = Clock::now();
    ASSERT_EQ(run({wine, build + "/tools/minnow-render-raw.exe", seconds, "f32", windows,
                   std::to_string(kSeed)},
                  300s),
              0)
        << lastLog;
    const double windowsSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(run({kRenderRaw, seconds, "f32", here, std::to_string(kSeed)}, 300s), 0) << lastLog;
    const std::string a = testing::readFile(windows);
    const std::string b = testing::readFile(here);
    ASSERT_EQ(b.size(), 165u * 44100u * 2u * 4u);
    ASSERT_EQ(a.size(), b.size());
    const auto differs = std::mismatch(a.begin(), a.end(), b.begin());
    EXPECT_TRUE(differs.first == a.end())
        << "first different float at sample " << (differs.first - a.begin()) / 4;
    std::cout << "[figure] Windows render of 165 s under Wine: " << windowsSeconds << " s\n";
}

// minnow-render-raw.exe reads its arguments as strictly as the Linux build does, and
// a write that fails part way leaves no partial file: a file size limit stands in
// for a full disk, since Wine's server, which opens files, sees no mount made for
// the test alone.
TEST_F(WinePlayerTest, RenderRawTakesOnlyWholeNumbersAndLeavesNoPartialFile) {
    const std::string exe = build + "/tools/minnow-render-raw.exe";
    const std::string out = directory.path() + "/out.raw";
    const std::vector<std::vector<std::string>> misuse = {{wine, exe, "5abc", "f32", out},
                                                          {wine, exe, "5", "f32", out, "banana"},
                                                          {wine, exe, "5", "f32", out, "-1"},
                                                          {wine, exe, "0", "f32", out}};
    for (const std::vector<std::string>& argv : misuse) {
        EXPECT_EQ(run(argv, 60s), 2) << argv[2] << " " << argv.back() << "\n" << lastLog;
        EXPECT_FALSE(std::filesystem::exists(out)) << argv[2] << " " << argv.back();
    }
    EXPECT_EQ(run({"sh", "-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" \"$@\"", wine, exe, "10",
                   "f32", out},
                  60s),
              1)
        << lastLog;
    EXPECT_NE(lastLog.find(out + ": "), std::string::npos) << lastLog;
    EXPECT_FALSE(std::filesystem::exists(out)) << "a partial file is left";
}

TEST_F(WinePlayerTest, DirectSoundDevicePlaysThroughTheSoundServer) {
    SoundServer server(directory.path());
    ASSERT_TRUE(server.available()) << "pulseaudio and parec are needed";
    ASSERT_TRUE(server.start()) << server.log();
    useEnvironment(server.environment());
    const std::string out = directory.path() + "/device.out";
    const int code =
        run({wine, build + "/tests/audio/directsound_device_tests.exe"}, 120s, out);
    const std::string printed = testing::readFile(out);
    std::cout << printed;
    EXPECT_EQ(code, 0) << lastLog;
    EXPECT_NE(printed.find("[  PASSED  ] 3 tests."), std::string::npos);
    server.stop();
}

TEST_F(WinePlayerTest, PlayerInATerminalPlaysTheSongBitExactAndEndsOnEscape) {
    SoundServer server(directory.path());
    ASSERT_TRUE(server.available()) << "pulseaudio and parec are needed";
    ASSERT_TRUE(server.start()) << server.log();
    useEnvironment(server.environment());
    Recorder recorder(server, directory.path() + "/played.raw");
    ASSERT_TRUE(recorder.start());

    const auto launched = Clock::now();
    ASSERT_NO_FATAL_FAILURE(startPlayerInTerminal());
    EXPECT_EQ(nonEmptyLines(screen), kScreenLines) << screen;
    const double toPrompt = std::chrono::duration<double>(promptShown - launched).count();

    std::this_thread::sleep_for(1s);
    const double cpuBefore = cpuSecondsOf(player);
    std::this_thread::sleep_for(4s);
    const double cpu = (cpuSecondsOf(player) - cpuBefore) / 4.0;
    std::this_thread::sleep_for(1s);

    const double toExit = endWith("Escape");
    const double played = std::chrono::duration<double>(Clock::now() - launched).count();
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    server.stop();
    std::cout << "[figure] start to prompt under Wine: " << toPrompt * 1000 << " ms\n"
              << "[figure] CPU while playing under Wine: " << cpu * 100 << " % of one core\n"
              << "[figure] Escape to exit: " << toExit * 1000 << " ms\n";
    RecordProperty("wine_player_cpu_percent", std::to_string(cpu * 100));
    EXPECT_LT(cpu, 0.9) << "the player keeps a core busy";

    // The reference: this build's render of the same seed, converted as the
    // output converts.
    const std::string reference = directory.path() + "/reference.s16";
    ASSERT_EQ(run({kRenderRaw, std::to_string(static_cast<int>(played) + 5), "s16", reference,
                   std::to_string(kSeed)},
                  300s),
              0)
        << lastLog;
    const std::string expectedBytes = testing::readFile(reference);

    const std::vector<uint8_t> expectedPcm(expectedBytes.begin(), expectedBytes.end());
    const SoundingMatch match = matchSounding(recorder.samples(), expectedPcm);
    EXPECT_EQ(match.problem, "");
    const double secondsPlayed = static_cast<double>(match.matched) / 44100.0;
    std::cout << "[figure] bit-exact stretch under Wine: " << secondsPlayed
              << " s of the song; inserted silence dropped: " << match.inserted << " frames ("
              << static_cast<double>(match.inserted) / 44.1 << " ms) in " << match.runs
              << " runs, longest " << match.longest << " frames\n";
    RecordProperty("wine_inserted_silence_frames", std::to_string(match.inserted));
    // Escape came about six seconds after start; less the lap of silence and slack.
    EXPECT_GT(secondsPlayed, 3.0);
}

// A sound server that hangs (stopped, so it stays connected but answers nothing)
// blocks DirectSound's calls: releasing the device at the end waits for it, and so
// does opening it, which a player started meanwhile does before its prompt.
// Escape and Ctrl-C must still end the player at once, with exit code 0, as on
// Linux.
TEST_F(WinePlayerTest, HungSoundServerStillLetsEscapeAndCtrlCEndItAtOnce) {
    SoundServer server(directory.path());
    ASSERT_TRUE(server.available()) << "pulseaudio and parec are needed";
    ASSERT_TRUE(server.start()) << server.log();
    useEnvironment(server.environment());
    struct Case {
        const char* key;
        bool hungFromTheStart;
    };
    for (const Case& c :
         {Case{"Escape", false}, Case{"C-c", false}, Case{"Escape", true}, Case{"C-c", true}}) {
        const std::string name =
            std::string(c.key) + (c.hungFromTheStart ? ", hung from the start" : ", hung playing");
        SCOPED_TRACE(name);
        std::vector<std::string> lines = kScreenLines;
        if (c.hungFromTheStart) {
            server.freeze();
            lines.pop_back(); // no prompt: the device does not open
            ASSERT_NO_FATAL_FAILURE(startPlayerInTerminal("", lines.back()));
            std::this_thread::sleep_for(1500ms);
        } else {
            ASSERT_NO_FATAL_FAILURE(startPlayerInTerminal());
            std::this_thread::sleep_for(1500ms); // playing
            server.freeze();
            std::this_thread::sleep_for(500ms);
        }
        const double toExit = endWith(c.key);
        server.thaw();
        std::cout << "[figure] " << name << ": ended after " << toExit * 1000 << " ms\n";
        EXPECT_LT(toExit, 2.0);
        EXPECT_EQ(nonEmptyLines(tmux({"capture-pane", "-p"})), lines);
        closeTerminal();
    }
    server.stop();
}

// Songs that are not Nightglass, made into Windows programs by this build's
// minnow-tool: a MIDI file with its patch file, and a MIDI file on the General
// MIDI bank. Under Wine, in a terminal, each shows its own banner, plays exactly
// what `render --seed` renders of the same files, and ends on Escape with exit
// code 0, as the player does.
struct ExportedSong {
    const char* name;
    bool patches; // the tune's patch file; without it the General MIDI bank
};

void PrintTo(const ExportedSong& song, std::ostream* out) { *out << song.name; }

class WineExportedProgramTest : public WinePlayerTest,
                                public ::testing::WithParamInterface<ExportedSong> {};

TEST_P(WineExportedProgramTest, PlaysItsSongBitExact) {
    if (!kToolCarriesWindowsTemplate) {
        GTEST_SKIP() << "this build's minnow-tool carries no Windows player (no mingw-w64)";
    }
    SoundServer server(directory.path());
    ASSERT_TRUE(server.available()) << "pulseaudio and parec are needed";
    ASSERT_TRUE(server.start()) << server.log();
    useEnvironment(server.environment());
    // A few bars on two channels and a drum; the tune's patches have noise and
    // random modulation, so that the seed matters.
    const std::string midi = directory.path() + "/tune.mid";
    const std::string patches = directory.path() + "/tune.toml";
    ASSERT_TRUE(testing::writeFile(midi, testing::tuneMidi()));
    ASSERT_TRUE(testing::writeFile(patches, testing::kTunePatches));
    std::vector<std::string> song = {midi};
    if (GetParam().patches) {
        song.insert(song.end(), {"--patches", patches});
    }
    const std::string program = directory.path() + "/tune.exe";
    std::vector<std::string> exportArgs = {kTool, "export", "-o", program, "--target", "windows",
                                           "--fixed-seed", "5", "--banner",
                                           "Now Playing: 'tune' under Wine"};
    exportArgs.insert(exportArgs.end(), song.begin(), song.end());
    ASSERT_EQ(run(exportArgs, 120s), 0) << lastLog;

    Recorder recorder(server, directory.path() + "/played.raw");
    ASSERT_TRUE(recorder.start());
    const auto launched = Clock::now();
    ASSERT_NO_FATAL_FAILURE(startPlayerInTerminal(program));
    std::vector<std::string> lines = kScreenLines;
    lines[2] = "Now Playing: 'tune' under Wine";
    lines.erase(lines.begin() + 3, lines.begin() + 5);
    EXPECT_EQ(nonEmptyLines(screen), lines) << screen;
    std::this_thread::sleep_for(5s);
    endWith("Escape");
    const double played = std::chrono::duration<double>(Clock::now() - launched).count();
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    server.stop();

    const std::string reference = directory.path() + "/reference.wav";
    std::vector<std::string> renderArgs = {kTool, "render", "-o", reference, "--format", "s16",
                                           "--seed", "5", "--seconds",
                                           std::to_string(static_cast<int>(played) + 5)};
    renderArgs.insert(renderArgs.end(), song.begin(), song.end());
    ASSERT_EQ(run(renderArgs, 300s), 0) << lastLog;
    std::string problem;
    const std::vector<int16_t> rendered = testing::readWav(reference, problem);
    ASSERT_EQ(problem, "");
    std::vector<uint8_t> renderedPcm(rendered.size() * 2);
    for (size_t i = 0; i < rendered.size(); ++i) {
        renderedPcm[2 * i] = static_cast<uint8_t>(rendered[i] & 0xFF);
        renderedPcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(rendered[i]) >> 8);
    }
    const SoundingMatch match = matchSounding(recorder.samples(), renderedPcm);
    EXPECT_EQ(match.problem, "");
    std::cout << "[figure] exported program under Wine, " << GetParam().name << ": bit-exact for "
              << static_cast<double>(match.matched) / 44100.0 << " s of sound\n";
    EXPECT_GT(match.matched, 2u * 44100u);
}

INSTANTIATE_TEST_SUITE_P(Songs, WineExportedProgramTest,
                         ::testing::Values(ExportedSong{"MidiFileAndPatchFile", true},
                                           ExportedSong{"MidiFileOnTheGeneralMidiBank", false}),
                         [](const ::testing::TestParamInfo<ExportedSong>& info) {
                             return std::string(info.param.name);
                         });

// The embedding library's example, built for Windows: under Wine, through the
// sound server, it plays a packed song through DirectSound and prints its beats in
// order, each as it is heard.
TEST_F(WinePlayerTest, EmbeddingLibraryExamplePrintsTheBeatsItHears) {
    SoundServer server(directory.path());
    ASSERT_TRUE(server.available()) << "pulseaudio and parec are needed";
    ASSERT_TRUE(server.start()) << server.log();
    useEnvironment(server.environment());
    const std::string midi = directory.path() + "/tune.mid";
    ASSERT_TRUE(testing::writeFile(midi, testing::tuneMidi()));
    ASSERT_EQ(run({kTool, "export", midi, "-o", directory.path() + "/tune", "--target", "packed"}, 60s),
              0)
        << lastLog;
    const std::string out = directory.path() + "/example.out";
    ASSERT_EQ(run({wine, build + "/examples/play_song.exe", directory.path() + "/tune.packed", "2"},
                  60s, out),
              0)
        << lastLog;
    server.stop();
    // The tune: 96 ticks per quarter note in 4/4 (no time signature), 0.4 s a beat.
    std::istringstream lines(testing::readFile(out));
    unsigned beats = 0;
    for (std::string line; std::getline(lines, line); ++beats) {
        unsigned bar = 0, beat = 0, tick = 0;
        double seconds = 0;
        long long frame = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "bar %u beat %u at %lf s (frame %lld, tick %u)", &bar, &beat,
                              &seconds, &frame, &tick),
                  5)
            << line;
        EXPECT_EQ(bar, beats / 4 + 1) << line;
        EXPECT_EQ(beat, beats % 4 + 1) << line;
        EXPECT_GE(seconds, 0.4 * beats) << line;
        EXPECT_LT(seconds, 0.4 * beats + 0.1) << line;
    }
    EXPECT_EQ(beats, 6u) << "beats of 0.4 s up to two seconds, where it stops";
}

TEST_F(WinePlayerTest, CtrlCInTheTerminalEndsItLikeEscape) {
    // With a server, so that Wine's sound driver finds one and prints nothing.
    SoundServer server(directory.path());
    ASSERT_TRUE(server.available()) << "pulseaudio and parec are needed";
    ASSERT_TRUE(server.start()) << server.log();
    useEnvironment(server.environment());
    ASSERT_NO_FATAL_FAILURE(startPlayerInTerminal());
    std::this_thread::sleep_for(500ms);
    const double toExit = endWith("C-c");
    EXPECT_EQ(nonEmptyLines(tmux({"capture-pane", "-p"})), kScreenLines);
    std::cout << "[figure] Ctrl-C to exit: " << toExit * 1000 << " ms\n";
    server.stop();
}

} // namespace
} // namespace minnow

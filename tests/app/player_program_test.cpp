// The player program as a person runs it: in a terminal, through a sound server.
// The recording of the fixed-seed build must equal the offline render bit for bit;
// without a server, with the server killed or hung, and on stop signals it must
// still end cleanly with exit code 0 and give the terminal its settings back. It
// starts playing when the server appears after it, and plays on as a background
// job of a shell.
#include "tests/audio/recording.h"
#include "tests/audio/sound_server.h"
#include "tests/app/tune.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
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
using testing::firstSoundingFrame;

const std::string kPlayer = MINNOW_PLAYER;
const std::string kFixedSeedPlayer = MINNOW_FIXED_SEED_PLAYER;
constexpr int kSeed = MINNOW_TEST_SEED;

const std::string kBanner = "\nminnow 0.1.0 - a tiny software-synthesizer music player\n"
                            "code and synthesizer: the minnow developers\n"
                            "\n\nNow Playing: 'Nightglass' by lumen\n"
                            "\nhi guys&gals\n"
                            "enjoy.\n";
const std::string kPrompt = "\n\npress ESC to quit\n";

// What a terminal shows: each line feed arrives as carriage return and line feed.
std::string onTerminal(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n') {
            shown += '\r';
        }
        shown += c;
    }
    return shown;
}

std::string renderTool() {
    if (const char* tool = std::getenv("MINNOW_RENDER_TOOL")) {
        return tool;
    }
#ifdef MINNOW_RENDER_TOOL
    return MINNOW_RENDER_TOOL;
#else
    return "";
#endif
}

bool exitedWithZero(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

void expectTerminalRestored(const Child& player) {
    const termios before = player.initialSettings();
    const termios after = player.terminalSettings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "canonical mode or echo not restored";
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// Share of one core the process used over `period`.
double cpuShare(const Child& child, std::chrono::milliseconds period) {
    const double before = child.cpuSeconds();
    std::this_thread::sleep_for(period);
    return (child.cpuSeconds() - before) / std::chrono::duration<double>(period).count();
}

std::vector<int16_t> readWav(const std::string& path) {
    std::string problem;
    std::vector<int16_t> samples = testing::readWav(path, problem);
    EXPECT_EQ(problem, "");
    return samples;
}

// The scheduler's state letter of a process (R, S, T for stopped, ...), or 0.
char processState(pid_t pid) {
    const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// The child of `parent` whose command name is `name`, or -1.
pid_t childNamed(pid_t parent, const std::string& name) {
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const std::string stat = testing::readFile(std::string("/proc/") + entry->d_name + "/stat");
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) {
            found = static_cast<pid_t>(std::stoi(entry->d_name));
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

class PlayerProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(directory.path().empty());
        // No server unless a test starts one: private, empty home and runtime folders.
        testing::preparePrivateHome(directory.path() + "/home");
        std::filesystem::create_directories(directory.path() + "/run");
        env = testing::childEnvironment(directory.path() + "/home", directory.path() + "/run");
    }

    bool startServer() {
        if (!server.available()) {
            ADD_FAILURE() << "pulseaudio and parec are needed (Debian: pulseaudio "
                             "pulseaudio-utils libasound2-plugins; ./dev installs them)";
            return false;
        }
        if (!server.start()) {
            ADD_FAILURE() << "the sound server did not start:\n" << server.log();
            return false;
        }
        env = server.environment();
        return true;
    }

    // Starts the player in a terminal and waits for its prompt.
    void startPlayer(const std::string& program) {
        ASSERT_TRUE(player.startInTerminal({program}, env)) << program;
        ASSERT_TRUE(player.waitForOutput(onTerminal(kPrompt), 60s)) << player.output();
    }

    // Escape, then the checks every way out shares.
    void endWith(const std::string& keys) { end(player, keys, kBanner); }

    static void end(Child& one, const std::string& keys, const std::string& banner) {
        one.type(keys);
        int status = 0;
        ASSERT_TRUE(one.wait(15s, status)) << "still running after " << keys.size() << " bytes";
        EXPECT_TRUE(exitedWithZero(status)) << describe(status);
        EXPECT_EQ(one.output(), onTerminal(banner + kPrompt));
        expectTerminalRestored(one);
    }

    // Runs minnow-tool to its end; false, with a failure, unless it exits with 0.
    bool runTool(const std::vector<std::string>& args) {
        Child run;
        std::vector<std::string> argv = {renderTool()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string err = directory.path() + "/tool.err";
        if (!run.start(argv, env, directory.path() + "/tool.out", err)) {
            ADD_FAILURE() << "minnow-tool did not start";
            return false;
        }
        int status = 0;
        if (!run.wait(180s, status) || !exitedWithZero(status)) {
            ADD_FAILURE() << "minnow-tool " << args[0] << ": " << describe(status) << "\n"
                          << testing::readFile(err);
            return false;
        }
        return true;
    }

    TempDir directory;
    SoundServer server{directory.path()};
    std::vector<std::string> env;
    Child player;
};

TEST_F(PlayerProgramTest, PlaysTheEmbeddedSongBitExactThroughTheSoundServer) {
    const std::string tool = renderTool();
    if (tool.empty()) {
        GTEST_SKIP() << "minnow-tool is not part of this build, so there is no offline render "
                        "to compare the recording with";
    }
    ASSERT_TRUE(startServer());
    Recorder recorder(server, directory.path() + "/played.raw");
    ASSERT_TRUE(recorder.start());

    const auto launched = Clock::now();
    startPlayer(kFixedSeedPlayer);
    const double toPrompt = std::chrono::duration<double>(Clock::now() - launched).count();
    std::this_thread::sleep_for(1s);
    const double cpu = cpuShare(player, 4s);
    std::this_thread::sleep_for(1s);
    endWith("\x1b");
    const double played = std::chrono::duration<double>(Clock::now() - launched).count();
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    server.stop();
    std::cout << "[figure] player start to prompt: " << toPrompt * 1000 << " ms\n"
              << "[figure] player CPU while playing: " << cpu * 100 << " % of one core\n";
    RecordProperty("player_cpu_percent", std::to_string(cpu * 100));
    EXPECT_LT(cpu, 0.9) << "the player keeps a core busy";

    const std::string reference = directory.path() + "/reference.wav";
    Child render;
    const int seconds = static_cast<int>(played) + 5;
    ASSERT_TRUE(render.start(
        {tool, "render", "-o", reference, "--format", "s16", "--seed", std::to_string(kSeed),
         "--seconds", std::to_string(seconds), "--chunk", "1000"},
        env, directory.path() + "/render.out", directory.path() + "/render.err"));
    int status = 0;
    ASSERT_TRUE(render.wait(180s, status));
    ASSERT_TRUE(exitedWithZero(status)) << describe(status) << "\n"
                                        << testing::readFile(directory.path() + "/render.err");

    const testing::RecordingMatch match = testing::MatchRecording(recorder.samples(), readWav(reference));
    ASSERT_EQ(match.problem, "");
    const size_t same = match.same;
    // Escape came about six seconds after the player started; less the lap of
    // silence and generous slack, that much of the song must have played.
    const double secondsPlayed = static_cast<double>(same) / 44100.0;
    std::cout << "[figure] bit-exact stretch: " << secondsPlayed << " s of the song\n";
    EXPECT_GT(secondsPlayed, 3.5);
}

// Songs that are not Nightglass, as minnow-tool export makes players of them: each
// program, run in a terminal through the sound server, prints its own banner and
// plays exactly what `render --seed` renders of the same files, and ends on Escape
// with exit code 0, as the player does.
TEST_F(PlayerProgramTest, ExportedProgramsPlayTheirSongsBitExact) {
    if (renderTool().empty()) {
        GTEST_SKIP() << "minnow-tool is not part of this build";
    }
    ASSERT_TRUE(testing::writeFile(directory.path() + "/tune.mid", testing::tuneMidi()));
    ASSERT_TRUE(testing::writeFile(directory.path() + "/tune.toml", testing::kTunePatches));
    struct Case {
        const char* name;
        std::vector<std::string> song; // the song's arguments, to export and to render
    };
    const Case cases[] = {
        {"MIDI file and patch file",
         {directory.path() + "/tune.mid", "--patches", directory.path() + "/tune.toml"}},
        {"MIDI file on the General MIDI bank", {directory.path() + "/tune.mid"}},
    };
    const std::string program = directory.path() + "/exported";
    const std::string banner = "\nminnow 0.1.0 - a tiny software-synthesizer music player\n"
                               "code and synthesizer: the minnow developers\n"
                               "\n\nNow Playing: 'tune' by a test\n\nsecond line\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> exportArgs = {"export", "-o", program, "--fixed-seed", "77",
                                               "--banner", "Now Playing: 'tune' by a test",
                                               "--banner", "second line"};
        exportArgs.insert(exportArgs.end(), c.song.begin(), c.song.end());
        ASSERT_TRUE(runTool(exportArgs));

        ASSERT_TRUE(server.running() || startServer());
        Recorder recorder(server, directory.path() + "/exported.raw");
        ASSERT_TRUE(recorder.start());
        const auto launched = Clock::now();
        Child exported;
        ASSERT_TRUE(exported.startInTerminal({program}, env));
        ASSERT_TRUE(exported.waitForOutput(onTerminal(kPrompt), 60s)) << exported.output();
        std::this_thread::sleep_for(5s); // the whole tune, after the ring's lap of silence
        end(exported, "\x1b", banner);
        const double played = std::chrono::duration<double>(Clock::now() - launched).count();
        std::this_thread::sleep_for(300ms);
        recorder.stop();

        std::vector<std::string> renderArgs = {"render", "-o", directory.path() + "/tune.wav",
                                               "--format", "s16", "--seed", "77", "--seconds",
                                               std::to_string(static_cast<int>(played) + 5)};
        renderArgs.insert(renderArgs.end(), c.song.begin(), c.song.end());
        ASSERT_TRUE(runTool(renderArgs));
        const testing::RecordingMatch match =
            testing::MatchRecording(recorder.samples(), readWav(directory.path() + "/tune.wav"));
        EXPECT_EQ(match.problem, "");
        std::cout << "[figure] exported program, " << c.name << ": bit-exact for "
                  << static_cast<double>(match.same) / 44100.0 << " s\n";
        EXPECT_GT(match.same, 3u * 44100u) << "less than the tune was heard";
    }
}

TEST_F(PlayerProgramTest, WithoutASoundServerStaysSilentIdleAndEndsOnEscape) {
    startPlayer(kPlayer);
    // Arrow, function and Alt-modified keys send sequences that start with Escape.
    for (const char* keys : {"\x1b[A", "\x1b[B", "\x1bOP", "\x1b[15~", "\x1b[1;5C", "\x1bx"}) {
        player.type(keys);
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(player.running()) << "a key sequence ended the player";
    const double cpu = cpuShare(player, 2s);
    std::cout << "[figure] player CPU without a sound server: " << cpu * 100 << " %\n";
    EXPECT_LT(cpu, 0.05) << "busy while silent";
    endWith("\x1b");
}

TEST_F(PlayerProgramTest, SoundServerKilledWhilePlayingLeavesItQuietAndEscapeStillWorks) {
    ASSERT_TRUE(startServer());
    startPlayer(kFixedSeedPlayer);
    std::this_thread::sleep_for(2s);
    server.kill();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(player.running()) << "the player ended with the server";
    const double cpu = cpuShare(player, 2s);
    std::cout << "[figure] player CPU after the sound server died: " << cpu * 100 << " %\n";
    EXPECT_LT(cpu, 0.1) << "busy without a server";
    endWith("\x1b");
}

TEST_F(PlayerProgramTest, EscapeTypedBeforeThePromptEndsItAtTheFirstPolls) {
    ASSERT_TRUE(player.startInTerminal({kPlayer}, env));
    ASSERT_TRUE(player.waitForOutput("\r\nminnow", 60s)) << player.output();
    endWith("\x1b");
}

TEST_F(PlayerProgramTest, StopSignalsShutDownInOrderWithExitCodeZero) {
    struct Case {
        const char* name;
        int signal;      // sent with kill, or
        const char* key; // typed: the terminal turns it into the signal
    };
    const Case cases[] = {
        {"Ctrl-C", 0, "\x03"},       {"SIGINT", SIGINT, nullptr}, {"SIGTERM", SIGTERM, nullptr},
        {"SIGHUP", SIGHUP, nullptr}, {"Ctrl-\\", 0, "\x1c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child one;
        ASSERT_TRUE(one.startInTerminal({kPlayer}, env));
        ASSERT_TRUE(one.waitForOutput(onTerminal(kPrompt), 60s)) << one.output();
        if (c.key != nullptr) {
            one.type(c.key);
        } else {
            one.signal(c.signal);
        }
        int status = 0;
        ASSERT_TRUE(one.wait(15s, status));
        EXPECT_TRUE(exitedWithZero(status)) << describe(status);
        EXPECT_EQ(one.output(), onTerminal(kBanner + kPrompt));
        expectTerminalRestored(one);
    }
}

TEST_F(PlayerProgramTest, FatalSignalsStillGiveTheTerminalBack) {
    for (const int signal : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        Child one;
        ASSERT_TRUE(one.startInTerminal({kPlayer}, env));
        ASSERT_TRUE(one.waitForOutput(onTerminal(kPrompt), 60s)) << one.output();
        one.signal(signal);
        int status = 0;
        ASSERT_TRUE(one.wait(15s, status));
        EXPECT_FALSE(exitedWithZero(status)) << "a crash is no orderly exit";
        expectTerminalRestored(one);
    }
}

TEST_F(PlayerProgramTest, WithoutATerminalPlaysUntilASignal) {
    const std::string out = directory.path() + "/stdout.txt";
    Child detached;
    ASSERT_TRUE(detached.start({kPlayer}, env, out, directory.path() + "/stderr.txt"));
    const auto deadline = Clock::now() + 60s;
    while (testing::readFile(out).find(kPrompt) == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(detached.running()) << "ended without a signal";
    detached.signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(detached.wait(15s, status));
    EXPECT_TRUE(exitedWithZero(status)) << describe(status);
    EXPECT_EQ(testing::readFile(out), kBanner + kPrompt);
    EXPECT_EQ(testing::readFile(directory.path() + "/stderr.txt"), "");
}

// A sound server that hangs (stopped, so it stays connected but answers nothing)
// blocks the sound system's calls, closing among them. The player must still end
// at once, and with exit code 0, however it is told to.
TEST_F(PlayerProgramTest, HungSoundServerStillLetsEveryWayOutEndItAtOnce) {
    ASSERT_TRUE(startServer());
    struct Case {
        const char* name;
        int signal;      // sent with kill, or
        const char* key; // typed (Ctrl-C: the terminal turns it into SIGINT)
    };
    const Case cases[] = {
        {"Escape", 0, "\x1b"}, {"SIGTERM", SIGTERM, nullptr}, {"Ctrl-C", 0, "\x03"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child one;
        ASSERT_TRUE(one.startInTerminal({kPlayer}, env));
        ASSERT_TRUE(one.waitForOutput(onTerminal(kPrompt), 60s)) << one.output();
        std::this_thread::sleep_for(1500ms); // playing
        server.freeze();
        std::this_thread::sleep_for(500ms);
        const auto told = Clock::now();
        if (c.key != nullptr) {
            one.type(c.key);
        } else {
            one.signal(c.signal);
        }
        int status = 0;
        const bool ended = one.wait(10s, status);
        const double seconds = std::chrono::duration<double>(Clock::now() - told).count();
        server.thaw();
        ASSERT_TRUE(ended) << "still running with the server hung";
        std::cout << "[figure] " << c.name << " with the sound server hung: ended after "
                  << seconds * 1000 << " ms\n";
        EXPECT_LT(seconds, 2.0);
        EXPECT_TRUE(exitedWithZero(status)) << describe(status);
        EXPECT_EQ(one.output(), onTerminal(kBanner + kPrompt));
        expectTerminalRestored(one);
    }
}

// Started before its sound server: silent and idle, Escape would work, and the song
// begins, from its start, once the server is there.
TEST_F(PlayerProgramTest, StartedBeforeTheSoundServerPlaysTheSongOnceItAppears) {
    env = server.environment(); // where the server will be, not there yet
    startPlayer(kFixedSeedPlayer);
    std::this_thread::sleep_for(1s);
    const double cpu = cpuShare(player, 2s);
    ASSERT_TRUE(player.running());
    EXPECT_LT(cpu, 0.05) << "busy while waiting for a sound server";

    ASSERT_TRUE(startServer());
    const auto appeared = Clock::now();
    Recorder recorder(server, directory.path() + "/late.raw");
    ASSERT_TRUE(recorder.start());
    std::vector<int16_t> recorded;
    while (Clock::now() - appeared < 10s &&
           firstSoundingFrame(recorded = recorder.samples()) == recorded.size() / 2) {
        std::this_thread::sleep_for(20ms);
    }
    const double toSound = std::chrono::duration<double>(Clock::now() - appeared).count();
    std::cout << "[figure] player CPU while waiting for a sound server: " << cpu * 100
              << " %; first sound " << toSound * 1000 << " ms after the server started\n";
    ASSERT_LT(firstSoundingFrame(recorded), recorded.size() / 2) << "no sound 10 s after the server";
    std::this_thread::sleep_for(500ms);
    endWith("\x1b");
    std::this_thread::sleep_for(300ms);
    recorder.stop();

    // The song from its first sounding frame on, as the offline render has it.
    const std::string tool = renderTool();
    if (tool.empty()) {
        return;
    }
    const std::string reference = directory.path() + "/late.wav";
    Child render;
    ASSERT_TRUE(render.start({tool, "render", "-o", reference, "--format", "s16", "--seed",
                              std::to_string(kSeed), "--seconds", "10"},
                             env, directory.path() + "/render.out", directory.path() + "/render.err"));
    int status = 0;
    ASSERT_TRUE(render.wait(180s, status));
    ASSERT_TRUE(exitedWithZero(status)) << describe(status);
    const std::vector<int16_t> expected = readWav(reference);
    recorded = recorder.samples();
    const size_t from = firstSoundingFrame(recorded);
    const size_t songFrom = firstSoundingFrame(expected);
    constexpr size_t kFrames = 22050;
    ASSERT_LE(2 * (from + kFrames), recorded.size());
    ASSERT_LE(2 * (songFrom + kFrames), expected.size());
    EXPECT_TRUE(std::equal(recorded.begin() + 2 * from, recorded.begin() + 2 * (from + kFrames),
                           expected.begin() + 2 * songFrom))
        << "the first half second heard is not the song's start";
}

// Ctrl-Z and bg in a shell: the player goes on playing in the background, where it
// must not read the terminal (that would stop it); fg and Escape end it as usual.
TEST_F(PlayerProgramTest, BackgroundJobOfAShellKeepsPlaying) {
    ASSERT_TRUE(startServer());
    Recorder recorder(server, directory.path() + "/background.raw");
    ASSERT_TRUE(recorder.start());
    std::vector<std::string> shellEnv = env;
    shellEnv.push_back("PS1=shell$ ");
    Child shell;
    ASSERT_TRUE(shell.startInTerminal({"bash", "--norc", "--noprofile", "-i"}, shellEnv));
    ASSERT_TRUE(shell.waitForOutput("shell$ ", 30s)) << shell.output();
    shell.type(kPlayer + "\n");
    ASSERT_TRUE(shell.waitForOutput(onTerminal(kPrompt), 60s)) << shell.output();
    const pid_t pid = childNamed(shell.pid(), "minnow");
    ASSERT_GT(pid, 0) << "the player is not the shell's child";
    std::this_thread::sleep_for(1500ms); // playing

    shell.type("\x1a"); // Ctrl-Z
    ASSERT_TRUE(shell.waitForOutput("Stopped", 10s)) << shell.output();
    shell.type("bg\n");
    std::this_thread::sleep_for(1s); // the first polls in the background
    const size_t from = recorder.samples().size() / 2;
    std::this_thread::sleep_for(1500ms);
    const char state = processState(pid);
    const std::vector<int16_t> recorded = recorder.samples();
    size_t sounding = 0;
    for (size_t i = from; i < recorded.size() / 2; ++i) {
        sounding += recorded[2 * i] != 0 || recorded[2 * i + 1] != 0;
    }
    const double share = static_cast<double>(sounding) / (recorded.size() / 2.0 - from);
    std::cout << "[figure] in the background: state " << state << ", " << share * 100
              << " % of 1.5 s sounding\n";
    EXPECT_NE(state, 'T') << "the player stopped in the background";
    EXPECT_GT(share, 0.5) << "the music stopped in the background";

    shell.type("fg\n");
    std::this_thread::sleep_for(500ms);
    shell.type("\x1b");
    const auto deadline = Clock::now() + 10s;
    while (processState(pid) != 0 && processState(pid) != 'Z' && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    shell.type("echo \"status=$?\"\n");
    EXPECT_TRUE(shell.waitForOutput("status=0", 10s)) << shell.output();
    shell.type("exit\n");
    int status = 0;
    EXPECT_TRUE(shell.wait(10s, status));
    recorder.stop();
}

} // namespace
} // namespace minnow

// `minnow-tool play` as a person runs it: in a terminal, through a private sound
// server whose sink is recorded. With a fixed seed the recording must be the
// offline render bit for bit: played straight, after muting a channel and
// restarting (the same as `render --mute`), across a loop and a seek, and after a
// rebuild of an edited patch file (the new song from where it took over). Without
// a sound device it must say so and fail. A song plays to its end and the program
// exits; a loop or start that does not fit the song is refused; in a terminal
// emulator (tmux) the status lines stay one copy through resizes and draw nothing
// while the program is a background job.
#include "tests/audio/sound_server.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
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

const std::string kTool = MINNOW_TOOL;
const std::string kSourceDir = MINNOW_SOURCE_DIR;
constexpr size_t kRate = 44100;
constexpr size_t kWindow = 4096; // frames matched to find a stretch in the recording

using Pcm = std::vector<int16_t>; // interleaved 16-bit stereo

std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// The samples of a 16-bit stereo PCM WAV file as minnow-tool writes it.
Pcm readWav(const std::string& path) {
    const std::string bytes = testing::readFile(path);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        }
        return v;
    };
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const size_t size = u32(at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            Pcm samples;
            for (size_t i = at + 8; i + 1 < std::min(bytes.size(), at + 8 + size); i += 2) {
                samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(
                    static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8)));
            }
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << path << " has no data chunk";
    return {};
}

size_t frames(const Pcm& pcm) { return pcm.size() / 2; }

bool sameFrame(const Pcm& a, size_t i, const Pcm& b, size_t j) {
    return a[2 * i] == b[2 * j] && a[2 * i + 1] == b[2 * j + 1];
}

size_t firstSounding(const Pcm& pcm, size_t from = 0) {
    for (size_t i = from; i < frames(pcm); ++i) {
        if (pcm[2 * i] != 0 || pcm[2 * i + 1] != 0) {
            return i;
        }
    }
    return frames(pcm);
}

// Where `count` frames of `needle` from `at` first appear in `haystack` within
// [from, to); frames(haystack) if nowhere.
size_t find(const Pcm& haystack, size_t from, size_t to, const Pcm& needle, size_t at,
            size_t count = kWindow) {
    to = std::min(to, frames(haystack) >= count ? frames(haystack) - count + 1 : 0);
    for (size_t i = from; i < to; ++i) {
        size_t k = 0;
        while (k < count && sameFrame(haystack, i + k, needle, at + k)) {
            ++k;
        }
        if (k == count) {
            return i;
        }
    }
    return frames(haystack);
}

// Frames from `i` in `a` and `j` in `b` that agree before the first difference.
size_t agreeing(const Pcm& a, size_t i, const Pcm& b, size_t j) {
    size_t k = 0;
    while (i + k < frames(a) && j + k < frames(b) && sameFrame(a, i + k, b, j + k)) {
        ++k;
    }
    return k;
}

double cpuShare(const Child& child, std::chrono::milliseconds period) {
    const double before = child.cpuSeconds();
    std::this_thread::sleep_for(period);
    return (child.cpuSeconds() - before) / std::chrono::duration<double>(period).count();
}

// A Standard MIDI File of one note of `beats` beats at 120 bpm: a song of
// beats / 2 seconds on the General MIDI bank.
std::string shortMidi(uint8_t beats) {
    const uint32_t ticks = 96u * beats;
    std::string track = {0x00, '\x90', 60, 100};
    // The delta as a variable-length number (below 2^14 here).
    track += static_cast<char>(0x80 | (ticks >> 7));
    track += static_cast<char>(ticks & 0x7F);
    track += std::string{'\x80', 60, 0, 0x00, '\xFF', 0x2F, 0x00};
    std::string file = std::string("MThd") + std::string{0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    file += "MTrk";
    file += std::string{0, 0, 0, static_cast<char>(track.size())};
    return file + track;
}

// tmux with a private server, for looking at the screen a person would see.
class Tmux {
  public:
    Tmux(std::string socket, std::vector<std::string> env)
        : socket_(std::move(socket)), env_(std::move(env)) {}
    ~Tmux() { run({"kill-server"}); }

    bool run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        Child child;
        int status = 0;
        return child.start(argv, env_, out_) && child.wait(10s, status) && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    std::string screen() {
        run({"capture-pane", "-p"});
        return testing::readFile(out_);
    }

    bool waitFor(const std::string& text, std::chrono::seconds timeout) {
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until) {
            if (screen().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

  private:
    std::string socket_;
    std::vector<std::string> env_;
    std::string out_ = socket_ + ".out";
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

size_t countLines(const std::vector<std::string>& screen, const std::string& text, size_t from = 0) {
    size_t n = 0;
    for (size_t i = from; i < screen.size(); ++i) {
        n += screen[i].find(text) != std::string::npos;
    }
    return n;
}

class PlayProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(directory.path().empty());
        testing::preparePrivateHome(directory.path() + "/home");
        std::filesystem::create_directories(directory.path() + "/run");
        env = testing::childEnvironment(directory.path() + "/home", directory.path() + "/run");
    }

    void startServer() {
        ASSERT_TRUE(server.available()) << "pulseaudio and parec are needed (./dev installs them)";
        ASSERT_TRUE(server.start()) << "the sound server did not start:\n" << server.log();
        env = server.environment();
    }

    // The tool in a terminal, once it has started playing.
    void startPlay(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kTool, "play"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(play.startInTerminal(argv, env));
        ASSERT_TRUE(play.waitForOutput("playing ", 60s)) << play.output();
        ASSERT_TRUE(play.waitForOutput("voices", 60s)) << play.output();
    }

    void quit() {
        play.type("q");
        int status = 0;
        ASSERT_TRUE(play.wait(15s, status)) << "still running after q";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
        const termios before = play.initialSettings();
        const termios after = play.terminalSettings();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's modes were not restored";
    }

    // Runs minnow-tool to completion.
    void tool(const std::vector<std::string>& args) {
        Child child;
        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string err = directory.path() + "/tool.err";
        ASSERT_TRUE(child.start(argv, env, directory.path() + "/tool.out", err));
        int status = 0;
        ASSERT_TRUE(child.wait(300s, status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << describe(status) << "\n" << testing::readFile(err);
    }

    // The offline render of a song (empty: the embedded one) with the test's seed.
    Pcm render(const std::string& song, double seconds, const std::vector<std::string>& extra = {}) {
        const std::string wav = directory.path() + "/reference.wav";
        std::vector<std::string> args = {"render", "-o", wav, "--seed", "1", "--seconds",
                                         std::to_string(seconds)};
        if (!song.empty()) {
            args.push_back(song);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        tool(args);
        return readWav(wav);
    }

    TempDir directory;
    SoundServer server{directory.path()};
    std::vector<std::string> env;
    Child play;
};

// Played straight, the recording is the render; muting channel 3 and restarting
// from the keyboard gives `render --mute 3` from frame 0.
TEST_F(PlayProgramTest, PlaysTheRenderAndAMutedRestartIsRenderMute) {
    startServer();
    Recorder recorder(server, directory.path() + "/played.raw");
    ASSERT_TRUE(recorder.start());
    startPlay({"--seed", "1"});
    std::this_thread::sleep_for(1s);
    const double cpu = cpuShare(play, 3s);
    play.type("3");
    std::this_thread::sleep_for(500ms);
    play.type("\x1b[H"); // Home
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(play.output().find("3 m") != std::string::npos ||
                play.output().find("3-m") != std::string::npos ||
                play.output().find("m 4") != std::string::npos)
        << "the status line does not show channel 3 muted:\n" << play.output();
    quit();
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    std::cout << "[figure] minnow-tool play CPU while playing: " << cpu * 100 << " % of one core\n";
    EXPECT_LT(cpu, 0.9);

    const Pcm plain = render("", 12);
    const Pcm muted = render("", 8, {"--mute", "3"});
    const Pcm recorded = recorder.samples();

    const size_t sound = firstSounding(plain);
    const size_t found = find(recorded, 0, frames(recorded), plain, sound);
    ASSERT_LT(found, frames(recorded)) << "the song's start is not in the recording";
    const size_t start = found - sound;
    for (size_t i = 0; i < start; ++i) {
        ASSERT_TRUE(recorded[2 * i] == 0 && recorded[2 * i + 1] == 0) << "sound before the song";
    }
    const size_t straight = agreeing(recorded, start, plain, 0);
    std::cout << "[figure] played straight, bit-exact: " << double(straight) / kRate << " s\n";
    EXPECT_GT(straight, 3 * kRate);

    // After the restart: the muted render from its frame 0 to the end of playing.
    const size_t mutedSound = firstSounding(muted);
    const size_t restart = find(recorded, start + straight, frames(recorded), muted, mutedSound);
    ASSERT_LT(restart, frames(recorded)) << "the restarted, muted song is not in the recording";
    const size_t from = restart - mutedSound;
    const size_t exact = agreeing(recorded, from, muted, 0);
    std::cout << "[figure] muted restart, bit-exact: " << double(exact) / kRate << " s\n";
    EXPECT_GT(exact, 3 * kRate);
    for (size_t i = from + exact; i < frames(recorded); ++i) {
        ASSERT_TRUE(recorded[2 * i] == 0 && recorded[2 * i + 1] == 0)
            << "the recording differs from render --mute 3 at its frame " << i - from;
    }
}

// --loop starts at the loop's start and repeats its stretch; Right seeks 5 s on
// from what is heard, out of the loop, and plays on from exactly that frame.
TEST_F(PlayProgramTest, LoopRepeatsAndASeekLandsOnItsFrame) {
    startServer();
    Recorder recorder(server, directory.path() + "/loop.raw");
    ASSERT_TRUE(recorder.start());
    const auto started = Clock::now();
    startPlay({"--seed", "1", "--loop", "0:20-0:23"});
    std::this_thread::sleep_for(7500ms);
    play.type("\x1b[C"); // Right: to about 0:27
    // However long the seek takes here, play on for a few seconds after it.
    EXPECT_TRUE(play.waitForOutput(" 0:31 / ", 60s)) << play.output();
    quit();
    const double ran = std::chrono::duration<double>(Clock::now() - started).count();
    std::this_thread::sleep_for(300ms);
    recorder.stop();

    const Pcm song = render("", 40);
    const Pcm recorded = recorder.samples();
    const size_t loopStart = 20 * kRate, loopLength = 3 * kRate;
    const size_t first = find(recorded, 0, frames(recorded), song, loopStart);
    ASSERT_LT(first, frames(recorded)) << "the loop's start is not in the recording";
    // Pass after pass of the stretch, bit for bit, until the seek.
    size_t at = first;
    int passes = 0;
    for (;;) {
        const size_t same = agreeing(recorded, at, song, loopStart);
        if (same < loopLength) {
            at += same;
            break;
        }
        at += loopLength;
        ++passes;
    }
    std::cout << "[figure] loop passes heard bit-exact: " << passes << "\n";
    EXPECT_GE(passes, 1);
    const size_t cutSong = loopStart + (at - first) % loopLength; // song frame at the cut

    // After the silence of the seek's work, its audio: found anywhere from the
    // loop's start to well past its end.
    const size_t resumed = firstSounding(recorded, at);
    const size_t landing = find(song, loopStart, 35 * kRate, recorded, resumed);
    ASSERT_LT(landing, frames(song)) << "what follows the cut is not in the render";
    const size_t gap = resumed - at;
    const size_t target = landing; // the song's silence, if any, aside
    const size_t exact = agreeing(recorded, resumed, song, landing);
    const double jump = (double(target) - double(cutSong)) / kRate;
    std::cout << "[figure] seek landed " << jump << " s after the frame where it cut in, after "
              << double(gap) / kRate * 1000 << " ms of silence; " << double(exact) / kRate
              << " s bit-exact after it (ran " << ran << " s)\n";
    EXPECT_GT(jump, 4.0);
    EXPECT_LT(jump, 5.5);
    EXPECT_GT(exact, 2 * kRate);
    for (size_t i = resumed + exact; i < frames(recorded); ++i) {
        ASSERT_TRUE(recorded[2 * i] == 0 && recorded[2 * i + 1] == 0)
            << "the recording differs from the render " << (i - at) << " frames after the seek";
    }
}

// --watch: a broken patch file shows its error and the song plays on; a good edit
// takes over at the place playing had reached.
TEST_F(PlayProgramTest, WatchRebuildsAnEditedPatchFileAndKeepsPlayingThroughErrors) {
    startServer();
    const std::string midi = directory.path() + "/song.mid";
    const std::string patches = directory.path() + "/song.toml";
    std::filesystem::copy_file(kSourceDir + "/song/nightglass.mid", midi);
    const std::string original = testing::readFile(kSourceDir + "/song/nightglass.toml");
    ASSERT_TRUE(testing::writeFile(patches, original));
    // The edit must change the sound from the very start, or a rebuild that leaves
    // no gap would be indistinguishable from no rebuild at all: the master
    // compressor's output gain does.
    const size_t globals = original.find("[globals]");
    ASSERT_NE(globals, std::string::npos);
    const std::string key = "outputGain = ";
    const size_t edit = original.find(key, globals);
    ASSERT_LT(edit, original.find("[[patch]]", globals)) << "no master compressor to edit";
    const size_t number = edit + key.size();
    const size_t digits = original.find_first_not_of("0123456789", number);
    const int gain = std::stoi(original.substr(number, digits - number));
    std::string edited = original;
    edited.replace(number, digits - number, std::to_string(gain > 40 ? gain - 16 : gain + 16));

    Recorder recorder(server, directory.path() + "/watch.raw");
    ASSERT_TRUE(recorder.start());
    startPlay({"--seed", "1", "--watch", "--midi", midi, "--patches", patches});
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(testing::writeFile(patches, original + "\nnot toml at all\n"));
    EXPECT_TRUE(play.waitForOutput("build failed", 10s)) << play.output();
    std::this_thread::sleep_for(1s);
    const size_t savedAt = frames(recorder.samples());
    const auto saved = Clock::now();
    ASSERT_TRUE(testing::writeFile(patches, edited));
    std::this_thread::sleep_for(4s);
    quit();
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    (void)saved;

    const std::string oldSong = directory.path() + "/old.song";
    const std::string newSong = directory.path() + "/new.song";
    const std::string originalCopy = directory.path() + "/original.toml";
    ASSERT_TRUE(testing::writeFile(originalCopy, original));
    tool({"build", "--midi", midi, "--patches", originalCopy, "-o", oldSong});
    tool({"build", "--midi", midi, "--patches", patches, "-o", newSong});
    const Pcm before = render(oldSong, 15);
    const Pcm after = render(newSong, 15);
    const Pcm recorded = recorder.samples();

    const size_t sound = firstSounding(before);
    ASSERT_LT(agreeing(after, 0, before, 0), sound + kRate / 10)
        << "the edit must change the song from its first sound on";
    const size_t found = find(recorded, 0, frames(recorded), before, sound);
    ASSERT_LT(found, frames(recorded)) << "the song's start is not in the recording";
    const size_t start = found - sound;
    const size_t old = agreeing(recorded, start, before, 0);
    EXPECT_GT(start + old, savedAt) << "the old song stopped before the good edit was saved";
    const size_t cut = start + old;
    // The old song's last frame heard is its frame old - 1; after the silence of the
    // rebuild the new one goes on from frame old, as if that silence were not there.
    const size_t resumed = firstSounding(recorded, cut);
    ASSERT_LT(resumed, frames(recorded)) << "silence after the rebuild";
    const size_t landing = find(after, old, old + kRate, recorded, resumed);
    ASSERT_LT(landing, frames(after)) << "the rebuilt song does not go on from where the old one "
                                         "stopped (song frame "
                                      << old << ")";
    for (size_t i = old; i < landing; ++i) {
        ASSERT_TRUE(after[2 * i] == 0 && after[2 * i + 1] == 0) << "skipped the song's frame " << i;
    }
    const size_t gap = resumed - cut - (landing - old);
    const size_t exact = agreeing(recorded, resumed, after, landing);
    const double heardAfter = double(resumed - savedAt) / kRate;
    std::cout << "[figure] --watch: saved to hearing the change " << heardAfter * 1000
              << " ms (" << double(gap) / kRate * 1000 << " ms of it silent); the rebuilt song "
              << "went on from song frame " << old << "; " << double(exact) / kRate
              << " s bit-exact\n";
    EXPECT_LT(heardAfter, 2.0);
    EXPECT_GT(exact, 2 * kRate) << "the rebuilt song does not go on from where the old one stopped";
    for (size_t i = resumed + exact; i < frames(recorded); ++i) {
        ASSERT_TRUE(recorded[2 * i] == 0 && recorded[2 * i + 1] == 0)
            << "the recording differs from the rebuilt song's render at its frame "
            << landing + (i - resumed);
    }
}

TEST_F(PlayProgramTest, WithoutASoundDeviceSaysSoAndFails) {
    Child child;
    const std::string err = directory.path() + "/err";
    const auto started = Clock::now();
    ASSERT_TRUE(child.start({kTool, "play"}, env, directory.path() + "/out", err));
    int status = 0;
    ASSERT_TRUE(child.wait(20s, status)) << "still waiting for a sound device";
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describe(status);
    EXPECT_NE(testing::readFile(err).find("minnow-tool: error: no sound device"), std::string::npos)
        << testing::readFile(err);
    EXPECT_LT(took, 10.0);
}

// With its output not a terminal, it prints plain lines and no escape codes, and a
// stop signal ends it normally.
TEST_F(PlayProgramTest, WithoutATerminalPrintsNoEscapeCodes) {
    startServer();
    Child child;
    const std::string out = directory.path() + "/out";
    ASSERT_TRUE(child.start({kTool, "play", "--seed", "1"}, env, out, directory.path() + "/err"));
    const auto deadline = Clock::now() + 30s;
    while (testing::readFile(out).find("playing") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(child.running());
    child.signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(child.wait(15s, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
    EXPECT_EQ(testing::readFile(out), "playing embedded song, seed 1\n");
}

// A song plays to its end and its tail, and play exits 0: without a terminal for
// its keys (saying so in one line), and in one, where Right past the end does not
// go back to an earlier frame to play it again.
TEST_F(PlayProgramTest, PlaysToTheEndAndExits) {
    startServer();
    const std::string song = directory.path() + "/short.mid";
    ASSERT_TRUE(testing::writeFile(song, shortMidi(1))); // 0.5 s, then the 5 s tail
    {
        Child child;
        const std::string err = directory.path() + "/err";
        const auto started = Clock::now();
        ASSERT_TRUE(child.start({kTool, "play", song}, env, directory.path() + "/out", err));
        int status = 0;
        ASSERT_TRUE(child.wait(30s, status)) << "still playing after 30 s";
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
        EXPECT_GT(took, 5.0);
        const std::string said = testing::readFile(err);
        EXPECT_NE(said.find("standard input is not a terminal"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    startPlay({song});
    for (int i = 0; i < 4; ++i) {
        play.type("\x1b[C"); // Right, past the end
        std::this_thread::sleep_for(150ms);
    }
    int status = 0;
    ASSERT_TRUE(play.wait(15s, status)) << "still playing after Right past the end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
    // The positions shown, in order: never back once there.
    const std::string shown = play.output();
    std::vector<int> seconds;
    for (size_t at = shown.find(" / 0:00"); at != std::string::npos;
         at = shown.find(" / 0:00", at + 1)) {
        const size_t colon = shown.rfind(':', at);
        const size_t start = shown.find_last_not_of("0123456789", colon - 1) + 1;
        seconds.push_back(std::stoi(shown.substr(start, colon - start)) * 60 +
                          std::stoi(shown.substr(colon + 1, 2)));
    }
    ASSERT_FALSE(seconds.empty()) << shown;
    EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end())) << "went back:\n" << shown;
}

// Loops and starts that do not fit the song, or cannot be read, are refused in
// one line with exit status 2, before any sound device is looked for.
TEST_F(PlayProgramTest, RefusesLoopsAndStartsThatDoNotFitTheSong) {
    const char* const cases[][2] = {
        {"--loop", "9:00-9:30"},
        {"--loop", "1:2:3-1:2:4"},
        {"--loop", "0-0.00001"},
        {"--loop", "0-99999999999999999999999"},
        {"--loop", "1-1.0001"},
        {"--loop", "2:00-1:00"},
        {"--from", "2:40"},
        {"--from", "soon"},
    };
    for (const auto& [option, value] : cases) {
        SCOPED_TRACE(std::string(option) + " " + value);
        Child child;
        const std::string err = directory.path() + "/err";
        ASSERT_TRUE(child.start({kTool, "play", option, value}, env, directory.path() + "/out", err));
        int status = 0;
        ASSERT_TRUE(child.wait(20s, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << describe(status);
        const std::string said = testing::readFile(err);
        EXPECT_EQ(said.rfind(std::string("minnow-tool: error: ") + option, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// In a terminal emulator: after the window is made narrow, narrower and wide
// again, one copy of the status lines is on the screen.
TEST_F(PlayProgramTest, StatusStaysOneCopyThroughResizes) {
    startServer();
    ASSERT_FALSE(testing::findOnPath("tmux").empty()) << "tmux is needed (./dev installs it)";
    Tmux tmux(directory.path() + "/tmux", env);
    ASSERT_TRUE(tmux.run({"new-session", "-d", "-x", "100", "-y", "24", kTool, "play", "--seed",
                          "1"}));
    ASSERT_TRUE(tmux.waitFor("voices", 60s)) << tmux.screen();
    for (const char* width : {"40", "20", "12", "100"}) {
        ASSERT_TRUE(tmux.run({"resize-window", "-x", width}));
        std::this_thread::sleep_for(700ms);
    }
    const std::vector<std::string> screen = lines(tmux.screen());
    std::string shown;
    for (const std::string& line : screen) {
        shown += line + "\n";
    }
    EXPECT_EQ(countLines(screen, "/ 2:33"), 1u) << shown;
    EXPECT_EQ(countLines(screen, "space pause"), 1u) << shown;
    tmux.run({"send-keys", "q"});
}

// As a background job (Ctrl-Z, bg) it draws nothing over the shell; back in the
// foreground (fg) it draws its status again, below what the shell printed.
TEST_F(PlayProgramTest, DrawsNothingInTheBackgroundAndAgainAfterFg) {
    startServer();
    ASSERT_FALSE(testing::findOnPath("tmux").empty()) << "tmux is needed (./dev installs it)";
    std::vector<std::string> shellEnv = env;
    shellEnv.push_back("PS1=$ ");
    Tmux tmux(directory.path() + "/tmux", shellEnv);
    ASSERT_TRUE(tmux.run({"new-session", "-d", "-x", "120", "-y", "40", "bash", "--norc",
                          "--noprofile", "-i"}));
    ASSERT_TRUE(tmux.waitFor("$", 10s)) << tmux.screen();
    ASSERT_TRUE(tmux.run({"send-keys", kTool + " play --seed 1", "Enter"}));
    ASSERT_TRUE(tmux.waitFor("voices", 60s)) << tmux.screen();
    ASSERT_TRUE(tmux.run({"send-keys", "C-z"}));
    ASSERT_TRUE(tmux.waitFor("Stopped", 10s)) << tmux.screen();
    ASSERT_TRUE(tmux.run({"send-keys", "bg", "Enter"}));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(tmux.run({"send-keys", "echo marker-$((6*7))", "Enter"}));
    ASSERT_TRUE(tmux.waitFor("\nmarker-42", 10s)) << tmux.screen();
    std::this_thread::sleep_for(1500ms); // ten of the status line's turns
    std::vector<std::string> screen = lines(tmux.screen());
    size_t marker = 0;
    while (marker < screen.size() && screen[marker] != "marker-42") {
        ++marker;
    }
    std::string shown;
    for (const std::string& line : screen) {
        shown += line + "\n";
    }
    ASSERT_LT(marker, screen.size()) << shown;
    EXPECT_EQ(countLines(screen, "/ 2:33", marker), 0u) << "drew in the background:\n" << shown;
    EXPECT_EQ(screen[marker + 1], "$") << "the prompt was drawn over:\n" << shown;
    EXPECT_EQ(countLines(screen, "$ bg"), 1u) << shown;
    EXPECT_EQ(countLines(screen, "space pause", 0), 0u) << "status left over the shell:\n" << shown;

    ASSERT_TRUE(tmux.run({"send-keys", "fg", "Enter"}));
    std::this_thread::sleep_for(1500ms);
    screen = lines(tmux.screen());
    shown.clear();
    for (const std::string& line : screen) {
        shown += line + "\n";
    }
    EXPECT_EQ(countLines(screen, "/ 2:33", marker), 1u) << "no status after fg:\n" << shown;
    tmux.run({"send-keys", "q"});
}

} // namespace
} // namespace minnow

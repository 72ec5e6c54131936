// The embedding library as a program uses it, through a private sound server whose
// sink is recorded: what it plays is, bit for bit, what `minnow-tool render --seed`
// renders of the song; the position it reports as heard tracks the recording within
// one of the device's pieces (2,048 frames) beside the recorder's own latency; a
// stop silences it and freezes the position, and a new play starts the song afresh;
// bad songs are refused with a message. And the example program, run as a person
// runs it, prints every beat as it is heard.
#include "embed/minnow.h"

#include "format/packed_song.h"
#include "format/song_decode.h"
#include "format/song_writer.h"
#include "tests/audio/recording.h"
#include "tests/audio/sound_server.h"
#include "tests/tools/tool_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace minnow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Child;
using testing::Recorder;
using testing::SoundServer;
using testing::TempDir;

// The ALSA device takes audio from its ring in pieces of this many frames.
constexpr int64_t kDevicePiece = 2048;
// The recorder asks the server for 20 ms of latency: what it has written to its
// file lags what the sink played by about that much.
constexpr int64_t kRecorderLatency = 882;

constexpr uint32_t kSeed = 21;

std::vector<uint8_t> songImage() { return WriteSongImage(testing::testSong()); }

// Frames the recorder has written so far.
int64_t recordedFrames(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size / 4) : 0;
}

class EmbedTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        directory = std::make_unique<TempDir>();
        server = std::make_unique<SoundServer>(directory->path());
        if (!server->available()) {
            return;
        }
        // This process plays through ALSA's default device, which reaches the
        // private server through these.
        setenv("HOME", server->home().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", server->runtimeDir().c_str(), 1);
        unsetenv("PULSE_SERVER");
        started = server->start();
    }

    static void TearDownTestSuite() {
        MinnowClose();
        server.reset();
        directory.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(server->available()) << "pulseaudio and parec are needed (./dev installs them)";
        ASSERT_TRUE(started) << server->log();
        ASSERT_TRUE(testing::writeFile(songFile(), std::string(image.begin(), image.end())));
    }

    void TearDown() override { MinnowStop(); }

    std::string songFile() const { return directory->path() + "/song.song"; }

    // The song rendered offline with the seed, as 16-bit samples.
    std::vector<int16_t> render(int seconds) {
        const std::string wav = directory->path() + "/reference.wav";
        Child tool;
        EXPECT_TRUE(tool.start({MINNOW_TOOL, "render", songFile(), "-o", wav, "--format", "s16",
                                "--seed", std::to_string(kSeed), "--seconds", std::to_string(seconds)},
                               server->environment(), "", directory->path() + "/render.err"));
        int status = 0;
        EXPECT_TRUE(tool.wait(120s, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testing::readFile(directory->path() + "/render.err");
        std::string problem;
        std::vector<int16_t> samples = testing::readWav(wav, problem);
        EXPECT_EQ(problem, "");
        return samples;
    }

    const std::vector<uint8_t> image = songImage();

    static std::unique_ptr<TempDir> directory;
    static std::unique_ptr<SoundServer> server;
    static bool started;
};

std::unique_ptr<TempDir> EmbedTest::directory;
std::unique_ptr<SoundServer> EmbedTest::server;
bool EmbedTest::started = false;

struct Sample {
    MinnowPosition heard;
    int64_t recorded; // frames in the recording at the same moment
};

TEST_F(EmbedTest, PlaysThePlayersBitsAndSaysWhatIsHeardWithinAPiece) {
    const std::string raw = directory->path() + "/heard.raw";
    Recorder recorder(*server, raw);
    ASSERT_TRUE(recorder.start());
    const std::vector<uint8_t> packed = WritePackedSong(image);
    MinnowFixSeeds(kSeed);
    ASSERT_EQ(MinnowOpen(packed.data(), packed.size()), 0) << MinnowError();
    ASSERT_EQ(MinnowPlay(), 0) << MinnowError();
    const auto played = Clock::now();
    double toFirstFrame = -1;
    std::vector<Sample> samples;
    for (auto end = Clock::now() + 4s; Clock::now() < end;) {
        const MinnowPosition heard = MinnowHeard();
        samples.push_back({heard, recordedFrames(raw)});
        if (heard.frame >= 0 && toFirstFrame < 0) {
            toFirstFrame = std::chrono::duration<double>(Clock::now() - played).count();
        }
        std::this_thread::sleep_for(3ms);
    }
    MinnowStop();
    std::this_thread::sleep_for(500ms);
    recorder.stop();

    const testing::RecordingMatch match = testing::MatchRecording(recorder.samples(), render(10));
    ASSERT_EQ(match.problem, "");
    EXPECT_GT(match.same, 2u * 44100u) << "less than two seconds of the song were heard";

    const SongClock clock(testing::testSong());
    int64_t largest = 0;
    int64_t last = INT64_MIN;
    size_t heardSamples = 0;
    for (const Sample& s : samples) {
        ASSERT_GE(s.heard.frame, last) << "the position went back";
        last = s.heard.frame;
        // Song frames the recording holds at the moment of the question.
        const int64_t recordedSong = s.recorded - static_cast<int64_t>(match.start);
        EXPECT_EQ(s.heard.playing, s.heard.frame >= 0 ? 1 : 0);
        if (s.heard.frame < 0 && recordedSong < 0) {
            continue; // the song has not reached the sink yet, and it says so
        }
        ++heardSamples;
        const int64_t ahead = s.heard.frame - recordedSong;
        largest = std::max(largest, std::abs(ahead));
        EXPECT_LE(std::abs(ahead), kDevicePiece + kRecorderLatency)
            << "heard " << s.heard.frame << ", recorded " << recordedSong;
        if (s.heard.frame < 0) {
            continue;
        }
        EXPECT_EQ(s.heard.tick, clock.tickAtFrame(static_cast<uint64_t>(s.heard.frame)));
        const SongClock::BarBeat at = clock.barBeatAtTick(s.heard.tick);
        EXPECT_EQ(s.heard.bar, at.bar);
        EXPECT_EQ(s.heard.beat, at.beat);
    }
    EXPECT_GT(heardSamples, 200u);
    std::cout << "[figure] heard position against the recording: at most " << largest
              << " frames apart (" << static_cast<double>(largest) / 44.1 << " ms); the song's "
              << "first frame heard " << toFirstFrame * 1000 << " ms after MinnowPlay\n";
}

TEST_F(EmbedTest, StopSilencesAndFreezesAndPlayStartsTheSongAgain) {
    const std::string raw = directory->path() + "/again.raw";
    Recorder recorder(*server, raw);
    ASSERT_TRUE(recorder.start());
    MinnowFixSeeds(kSeed);
    ASSERT_EQ(MinnowOpen(image.data(), image.size()), 0) << MinnowError();
    ASSERT_EQ(MinnowPlay(), 0);
    std::this_thread::sleep_for(2s);
    MinnowStop();
    const auto stopped = Clock::now();
    std::this_thread::sleep_for(300ms);
    const MinnowPosition frozen = MinnowHeard();
    std::this_thread::sleep_for(300ms);
    const MinnowPosition later = MinnowHeard();
    EXPECT_EQ(later.frame, frozen.frame);
    EXPECT_EQ(later.playing, 0);
    EXPECT_GT(frozen.frame, 0);
    // The sink has gone quiet within a few tenths of a second of the stop.
    const size_t quietFrom = recorder.samples().size() / 2;
    std::this_thread::sleep_for(500ms);
    const std::vector<int16_t> quiet = recorder.samples();
    EXPECT_EQ(testing::firstSoundingFrame(quiet, quietFrom), quiet.size() / 2)
        << "sound " << std::chrono::duration<double>(Clock::now() - stopped).count()
        << " s after the stop";

    // Again, from the song's start, bit for bit.
    ASSERT_EQ(MinnowPlay(), 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_GT(MinnowHeard().frame, 0);
    MinnowStop();
    std::this_thread::sleep_for(500ms);
    recorder.stop();
    const std::vector<int16_t> all = recorder.samples();
    const std::vector<int16_t> second(all.begin() + static_cast<ptrdiff_t>(2 * (quiet.size() / 2)),
                                      all.end());
    const testing::RecordingMatch match = testing::MatchRecording(second, render(8));
    EXPECT_EQ(match.problem, "");
    EXPECT_GT(match.same, 44100u);
}

TEST_F(EmbedTest, SongsItCannotPlayAreRefusedWithOneLine) {
    std::vector<uint8_t> packed = WritePackedSong(image);
    std::vector<uint8_t> cut(packed.begin(), packed.end() - 20);
    std::vector<uint8_t> huge = packed;
    huge[7] = 0x7F; // an unpacked size of about 2 GB
    std::vector<uint8_t> badGlobals = image;
    SongData loud = testing::testSong();
    loud.globalSettings[0] = 200;
    struct Case {
        const char* name;
        std::vector<uint8_t> song;
        const char* message;
    };
    const Case cases[] = {
        {"nothing", {}, "not a song minnow can play: "},
        {"noise", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "not a song minnow can play: "},
        {"a packed song cut short", cut, "a packed song that does not unpack"},
        {"a packed song too large", huge, "a packed song of "},
        {"settings out of range", WriteSongImage(loud), "not a song minnow can play: "},
    };
    ASSERT_EQ(MinnowOpen(image.data(), image.size()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MinnowOpen(c.song.data(), c.song.size()), -1);
        const std::string error = MinnowError();
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(MinnowPlay(), 0) << "the song open before stays open";
    }
    MinnowClose();
    EXPECT_EQ(MinnowPlay(), -1);
    EXPECT_STREQ(MinnowError(), "no song is open");
    EXPECT_EQ(MinnowHeard().playing, 0);
}

// play_song prints each beat once, in order, within a tenth of a second of the
// frame it starts on.
TEST_F(EmbedTest, TheExamplePrintsEveryBeatAsItIsHeard) {
    const std::string out = directory->path() + "/example.out";
    Child example;
    ASSERT_TRUE(example.start({MINNOW_PLAY_SONG, songFile(), "3"}, server->environment(), out,
                              directory->path() + "/example.err"));
    int status = 0;
    ASSERT_TRUE(example.wait(30s, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << testing::readFile(directory->path() + "/example.err");

    const SongClock clock(testing::testSong());
    std::istringstream lines(testing::readFile(out));
    uint32_t beats = 0;
    for (std::string line; std::getline(lines, line); ++beats) {
        unsigned bar = 0, beat = 0, tick = 0;
        double seconds = 0;
        long long frame = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "bar %u beat %u at %lf s (frame %lld, tick %u)", &bar, &beat,
                              &seconds, &frame, &tick),
                  5)
            << line;
        // The testing song is in 4/4 at 96 ticks per quarter note: beat n starts on
        // tick 96 n.
        EXPECT_EQ(bar, beats / 4 + 1) << line;
        EXPECT_EQ(beat, beats % 4 + 1) << line;
        const uint64_t start = clock.frameOfTick(96 * beats);
        EXPECT_GE(static_cast<uint64_t>(frame), start) << line;
        EXPECT_LE(static_cast<uint64_t>(frame), start + 4410) << line;
        EXPECT_EQ(tick, clock.tickAtFrame(static_cast<uint64_t>(frame))) << line;
    }
    EXPECT_GE(beats, 6u) << "three seconds hold more beats";
}

} // namespace
} // namespace minnow

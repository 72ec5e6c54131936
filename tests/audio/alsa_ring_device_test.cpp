// The Linux device under the audio output, playing into a private PulseAudio
// server's null sink: the cursor's clock, feeder stalls shorter and longer than the
// ring, the sound server going away and coming back, appearing only after the
// output opened, and hanging (stopped with SIGSTOP) while the output closes. Also
// prints the output's start-up time, the cursor's rate error, the time to close
// with a hung server and the CPU used while no server is there.
#include "audio/alsa_ring_device.h"
#include "audio/audio_output.h"
#include "tests/audio/sound_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace minnow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Recorder;
using testing::SoundServer;
using testing::TempDir;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A client stream whose every frame tells its own index: left and right hold the
// index in base 30,000, offset to be signed. Exact through the conversion.
constexpr int kDigit = 30000;
int64_t frameIndex(int16_t left, int16_t right) {
    return (left + kDigit / 2) + static_cast<int64_t>(right + kDigit / 2) * kDigit;
}
const int64_t kSilenceIndex = frameIndex(0, 0); // far beyond any test's length

// Written on the feeder thread, read on the test's.
struct PatternClient {
    std::atomic<int64_t> frames{0};
    std::atomic<int64_t> stallAfterFrames{-1}; // stall once this many have been served
    std::chrono::milliseconds stall{0};        // set while the output is closed
    std::atomic<bool> stalled{false};
    std::atomic<Clock::time_point> stallStart{};
    std::atomic<Clock::time_point> stallEnd{};
    std::atomic<int> calls{0};
    std::atomic<Clock::time_point> firstCall{};

    // A fresh stream; only while the output is closed.
    void reset() {
        frames = 0;
        stallAfterFrames = -1;
        stall = std::chrono::milliseconds(0);
        stalled = false;
        stallStart = Clock::time_point{};
        stallEnd = Clock::time_point{};
        calls = 0;
        firstCall = Clock::time_point{};
    }
};

void patternCallback(void* context, float* destination, uint32_t count) {
    auto* client = static_cast<PatternClient*>(context);
    if (client->calls.load() == 0) {
        client->firstCall = Clock::now();
    }
    const int64_t start = client->frames.load();
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t n = start + i;
        destination[2 * i] = static_cast<float>(n % kDigit - kDigit / 2) / 32768.0f;
        destination[2 * i + 1] = static_cast<float>((n / kDigit) % kDigit - kDigit / 2) / 32768.0f;
    }
    client->frames = start + count;
    const int64_t stallAt = client->stallAfterFrames.load();
    if (stallAt >= 0 && start + count >= stallAt && !client->stalled.exchange(true)) {
        // The feeder hangs with the output's lock held, as a slow client would.
        client->stallStart = Clock::now();
        std::this_thread::sleep_for(client->stall);
        client->stallEnd = Clock::now();
    }
    client->calls.fetch_add(1);
}

struct CursorSample {
    double time;
    uint64_t taken; // the play cursor, laps included
    uint64_t pushed;
};

// Reads the device's cursor every 2 ms on a thread of its own.
class CursorWatch {
  public:
    CursorWatch() : start_(Clock::now()), thread_([this] { run(); }) {}
    ~CursorWatch() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    const std::vector<CursorSample>& samples() const { return samples_; }
    double at(Clock::time_point t) const {
        return std::chrono::duration<double>(t - start_).count();
    }

  private:
    void run() {
        while (!done_) {
            const double time = secondsSince(start_);
            const uint64_t pushed = AlsaDevice().pushedFrames(); // first: never ahead
            const uint64_t taken = AlsaDevice().takenFrames();
            samples_.push_back({time, taken, pushed});
            std::this_thread::sleep_for(2ms);
        }
    }

    Clock::time_point start_;
    std::atomic<bool> done_{false};
    std::vector<CursorSample> samples_;
    std::thread thread_;
};

// Least-squares slope of the cursor over time, as a fraction off 44,100/s.
double rateError(const std::vector<CursorSample>& samples, double from, double to) {
    double n = 0, st = 0, sp = 0, stt = 0, stp = 0;
    for (const CursorSample& s : samples) {
        if (s.time < from || s.time > to) {
            continue;
        }
        const double t = s.time - from;
        const double p = static_cast<double>(s.taken);
        n += 1;
        st += t;
        sp += p;
        stt += t * t;
        stp += t * p;
    }
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    return slope / 44100.0 - 1.0;
}

// What a recording shows of the pattern, between its first and its last sound.
struct Playback {
    int64_t firstIndex = -1; // the stream's frame heard first
    size_t fresh = 0;        // frames heard for the first time, each the next one
    size_t replayed = 0;     // frames equal to the frame heard one ring lap earlier
    size_t silent = 0;       // silent frames in between
    size_t broken = 0;       // anything else: a frame skipped, repeated or out of place
    size_t longestFreshRun = 0;
    std::string story; // the runs of each kind, in order, for failure messages
};

Playback analyse(const std::vector<int16_t>& pcm) {
    const size_t frames = pcm.size() / 2;
    std::vector<int64_t> index(frames);
    for (size_t i = 0; i < frames; ++i) {
        index[i] = frameIndex(pcm[2 * i], pcm[2 * i + 1]);
    }
    Playback result;
    size_t first = 0;
    while (first < frames && index[first] == kSilenceIndex) {
        ++first;
    }
    size_t last = frames;
    while (last > first && index[last - 1] == kSilenceIndex) {
        --last;
    }
    if (first == last) {
        return result;
    }
    result.firstIndex = index[first];
    int64_t newest = index[first] - 1;
    size_t run = 0;
    char kind = 0;
    size_t kindRun = 0;
    auto tell = [&](char next, size_t i) {
        if (next != kind && kindRun > 0) {
            std::ostringstream text;
            text << ' ' << kind << kindRun << '@' << i - kindRun << '(' << index[i - kindRun]
                 << ')';
            result.story += text.str();
            kindRun = 0;
        }
        kind = next;
        ++kindRun;
    };
    for (size_t i = first; i < last; ++i) {
        const int64_t n = index[i];
        if (n == kSilenceIndex) {
            ++result.silent;
            run = 0;
            tell('s', i);
        } else if (n > newest) {
            ++(n == newest + 1 ? result.fresh : result.broken);
            run = n == newest + 1 ? run + 1 : 0;
            tell(n == newest + 1 ? 'f' : 'b', i);
            newest = n;
        } else if (i >= kRingFrames && index[i - kRingFrames] == n) {
            ++result.replayed;
            run = 0;
            tell('r', i);
        } else {
            ++result.broken;
            run = 0;
            tell('b', i);
        }
        result.longestFreshRun = std::max(result.longestFreshRun, run);
    }
    tell(0, last);
    return result;
}

std::ostream& operator<<(std::ostream& out, const Playback& p) {
    return out << "first " << p.firstIndex << ", fresh " << p.fresh << ", replayed "
               << p.replayed << ", silent " << p.silent << ", broken " << p.broken
               << ", longest fresh run " << p.longestFreshRun << "; runs:" << p.story;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class AlsaRingDeviceTest : public ::testing::Test {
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
        server.reset();
        directory.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(server->available())
            << "pulseaudio and parec are needed (Debian: pulseaudio pulseaudio-utils "
               "libasound2-plugins; ./dev installs them); run ctest -LE e2e to leave these out";
        server->thaw();
        if (started && !server->running()) {
            started = server->start(); // a test before this one ended it
        }
        ASSERT_TRUE(started) << server->log();
        // A pump left behind by a test before has had its server thawed; it ends.
        ASSERT_TRUE(eventually([] { return !AlsaDevice().pumpLeftBehind(); }, 10s));
    }

    // The output is closed before the fixture, and with it the client, goes: the
    // feeder calls the client until then.
    void TearDown() override {
        CloseAudioOutput();
        server->thaw();
    }

    void open() { ASSERT_TRUE(OpenAudioOutput(patternCallback, &client, nullptr)); }

    bool waitForCalls(int calls, std::chrono::milliseconds timeout) {
        return eventually([&] { return client.calls.load() >= calls; }, timeout);
    }

    // Plays the pattern with one stall of the client after two seconds, records
    // it, and returns what was heard.
    Playback playWithStall(std::chrono::milliseconds stall, const std::string& name,
                           std::vector<CursorSample>* cursor = nullptr) {
        Recorder recorder(*server, directory->path() + "/" + name + ".raw");
        EXPECT_TRUE(recorder.start());
        client.stallAfterFrames = 2 * 44100;
        client.stall = stall;
        EXPECT_TRUE(OpenAudioOutput(patternCallback, &client, nullptr));
        CursorWatch watch;
        EXPECT_TRUE(eventually([&] { return client.stallEnd.load() != Clock::time_point{}; }, 20s));
        std::this_thread::sleep_for(2500ms); // the refilled audio plays a lap later
        watch.stop();
        CloseAudioOutput();
        std::this_thread::sleep_for(300ms);
        recorder.stop();
        if (cursor != nullptr) {
            *cursor = watch.samples();
            stallFrom = watch.at(client.stallStart.load());
            stallTo = watch.at(client.stallEnd.load());
        }
        return analyse(recorder.samples());
    }

    PatternClient client;
    double stallFrom = 0;
    double stallTo = 0;

    static std::unique_ptr<TempDir> directory;
    static std::unique_ptr<SoundServer> server;
    static bool started;
};

std::unique_ptr<TempDir> AlsaRingDeviceTest::directory;
std::unique_ptr<SoundServer> AlsaRingDeviceTest::server;
bool AlsaRingDeviceTest::started = false;

TEST_F(AlsaRingDeviceTest, StartsFastAndItsCursorKeepsTheStreamRate) {
    const auto begin = Clock::now();
    open();
    const double openSeconds = secondsSince(begin);
    CursorWatch watch;
    ASSERT_TRUE(waitForCalls(1, 5s)) << "no refill within 5 s";
    const double firstRefill = std::chrono::duration<double>(client.firstCall.load() - begin).count();
    std::this_thread::sleep_for(6s);
    watch.stop();
    CloseAudioOutput();

    const auto& samples = watch.samples();
    ASSERT_GT(samples.size(), 100u);
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_GE(samples[i].taken, samples[i - 1].taken) << "stepped back at " << i;
        ASSERT_GE(samples[i].taken, samples[i].pushed) << "pushed what was not taken at " << i;
    }
    const double error = rateError(samples, 1.0, samples.back().time);
    std::cout << "[figure] open: " << openSeconds * 1000 << " ms; first refill "
              << firstRefill * 1000 << " ms after the open began\n"
              << "[figure] cursor rate error over " << samples.back().time - 1.0
              << " s: " << error * 1e6 << " ppm\n";
    RecordProperty("first_refill_ms", std::to_string(firstRefill * 1000));
    RecordProperty("cursor_rate_error_ppm", std::to_string(error * 1e6));
    EXPECT_LT(firstRefill, 1.0);
    EXPECT_LT(std::abs(error), 0.01);
}

// The cursor is where the device has taken the ring up to, so a whole lap of
// written audio lies ahead of it. The refill after the one that stalls in the
// client must come within the lap (743 ms) less the device's piece (46 ms) taken
// ahead; the stalled refill began one wake (43 ms) after the one before, so stalls
// up to about 654 ms are bridged without a trace.
TEST_F(AlsaRingDeviceTest, FeederStallShorterThanTheLapPlaysEveryFrameOnce) {
    const Playback heard = playWithStall(620ms, "short-stall");
    std::cout << "[figure] 620 ms stall: " << heard << "\n";
    EXPECT_EQ(heard.firstIndex, 0);
    EXPECT_EQ(heard.replayed, 0u) << "old audio replayed";
    EXPECT_EQ(heard.silent, 0u) << "a dropout";
    EXPECT_EQ(heard.broken, 0u);
    EXPECT_GT(heard.fresh, 4u * 44100); // all but the first lap, which plays silence
}

// A stall past the lap: the device plays the ring again at real time, except the
// span the stalled refill holds locked, which is being rewritten and plays silent.
// The client's stream itself goes on where it stopped, with no frame lost.
TEST_F(AlsaRingDeviceTest, FeederStallLongerThanTheRingReplaysItAtRealTime) {
    std::vector<CursorSample> cursor;
    const Playback heard = playWithStall(1600ms, "long-stall", &cursor); // over two laps
    std::cout << "[figure] 1.6 s stall: " << heard << "\n";

    // The cursor kept real time while nobody refilled the ring.
    const double error = rateError(cursor, stallFrom + 0.05, stallTo - 0.05);
    std::cout << "[figure] cursor rate error during a 1.6 s stall: " << error * 1e6 << " ppm\n";
    EXPECT_LT(std::abs(error), 0.02);

    EXPECT_EQ(heard.firstIndex, 0);
    EXPECT_EQ(heard.broken, 0u);
    EXPECT_GT(heard.replayed, kRingFrames) << "the ring was not replayed";
    // Silent: the locked span, once a lap, for the two or so laps the stall lasts.
    EXPECT_GT(heard.silent, 0u);
    EXPECT_LT(heard.silent, 4u * 4096);
    EXPECT_GT(heard.longestFreshRun, 44100u) << "playback did not resume cleanly after the stall";
}

// Measures the stall margin: the longest stall in 10 ms steps that replays nothing.
// Takes two minutes; run with --gtest_also_run_disabled_tests.
TEST_F(AlsaRingDeviceTest, DISABLED_MeasureTheStallMargin) {
    int longest = 0;
    bool traced = false;
    for (int ms = 600; ms <= 780; ms += 10) {
        client.reset();
        const Playback heard =
            playWithStall(std::chrono::milliseconds(ms), "sweep-" + std::to_string(ms));
        std::cout << "[figure] " << ms << " ms stall: " << heard << "\n";
        traced = traced || heard.replayed > 0 || heard.silent > 0 || heard.broken > 0;
        longest = traced ? longest : ms;
    }
    std::cout << "[figure] longest stall without a trace: " << longest << " ms\n";
}

TEST_F(AlsaRingDeviceTest, SoundServerGoneHoldsTheCursorQuietlyAndItsReturnResumesPlay) {
    open();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(AlsaDevice().connected());
    server->kill();

    ASSERT_TRUE(eventually([] { return !AlsaDevice().connected(); }, 5s))
        << "the device did not notice the server's end";
    std::this_thread::sleep_for(100ms); // a refill under way when it went finishes
    const uint64_t cursor = AlsaDevice().takenFrames();
    const int64_t frames = client.frames.load();
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(1500ms);
    const double cpu = (processCpuSeconds() - cpuBefore) / 1.5;
    EXPECT_EQ(AlsaDevice().takenFrames(), cursor) << "the cursor ran on without a device";
    EXPECT_LE(client.frames.load() - frames, 0) << "the feeder rendered for nobody";
    EXPECT_LT(cpu, 0.2) << "busy while the device is gone";
    std::cout << "[figure] CPU while the sound server is gone: " << cpu * 100 << " %\n";

    ASSERT_TRUE(server->start()) << server->log();
    ASSERT_TRUE(eventually([] { return AlsaDevice().connected(); }, 10s))
        << "the device did not come back";
    std::this_thread::sleep_for(1s);
    EXPECT_GT(AlsaDevice().takenFrames(), cursor + 22050);
    EXPECT_GT(client.frames.load(), frames + 22050);
    CloseAudioOutput();
}

TEST_F(AlsaRingDeviceTest, OpenedBeforeTheSoundServerStartsPlayingWhenItAppears) {
    server->stop();
    const auto begin = Clock::now();
    open();
    const double openSeconds = secondsSince(begin);
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(2s);
    const double cpu = (processCpuSeconds() - cpuBefore) / 2.0;
    EXPECT_FALSE(AlsaDevice().connected());
    EXPECT_EQ(AlsaDevice().takenFrames(), 0u) << "the cursor ran without a device";
    EXPECT_EQ(client.calls.load(), 0) << "the feeder rendered for nobody";
    EXPECT_LT(cpu, 0.2) << "busy while waiting for a device";

    ASSERT_TRUE(server->start()) << server->log();
    const auto appeared = Clock::now();
    ASSERT_TRUE(eventually([] { return AlsaDevice().connected(); }, 5s))
        << "the device was not found once the server was there";
    const double found = secondsSince(appeared);
    ASSERT_TRUE(waitForCalls(1, 5s));
    const double firstRefill = std::chrono::duration<double>(client.firstCall.load() - appeared).count();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(AlsaDevice().takenFrames(), 22050u);
    CloseAudioOutput();
    std::cout << "[figure] open without a server: " << openSeconds * 1000 << " ms; CPU while "
              << "waiting for one: " << cpu * 100 << " %; server found " << found * 1000
              << " ms after it started, first refill after " << firstRefill * 1000 << " ms\n";
    EXPECT_LT(found, 1.0); // one retry interval, and the open itself
}

// A server that is stopped but not gone answers nothing, and ALSA's calls into it
// (opening, stopping, closing) wait for as long as that lasts. Closing must not: it
// leaves the device's thread behind, which ends by itself once the server answers.
TEST_F(AlsaRingDeviceTest, HungSoundServerDoesNotHoldUpClosing) {
    struct Case {
        const char* name;
        bool hangBeforeOpen; // or while playing
    };
    for (const Case c : {Case{"while playing", false}, Case{"before opening", true}}) {
        SCOPED_TRACE(c.name);
        client.reset();
        if (c.hangBeforeOpen) {
            server->freeze();
            const auto begin = Clock::now();
            open();
            EXPECT_LT(secondsSince(begin), 0.5) << "opening waited for the server";
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(client.calls.load(), 0);
        } else {
            open();
            ASSERT_TRUE(waitForCalls(5, 5s));
            server->freeze();
            std::this_thread::sleep_for(500ms);
        }
        const auto begin = Clock::now();
        CloseAudioOutput();
        const double closing = secondsSince(begin);
        std::cout << "[figure] closing with the server hung " << c.name << ": "
                  << closing * 1000 << " ms\n";
        EXPECT_LT(closing, 1.0);
        EXPECT_TRUE(AlsaDevice().pumpLeftBehind()) << "the server did not hang the device";

        // Opening again meanwhile fails, within the same bound, until the server
        // answers and the thread left behind has ended.
        const auto reopen = Clock::now();
        EXPECT_FALSE(OpenAudioOutput(patternCallback, &client, nullptr));
        EXPECT_LT(secondsSince(reopen), 1.0);
        server->thaw();
        ASSERT_TRUE(eventually([] { return !AlsaDevice().pumpLeftBehind(); }, 10s))
            << "the device's thread did not end once the server answered";
        client.reset();
        open();
        EXPECT_TRUE(waitForCalls(5, 5s)) << "no play after the server answered again";
        CloseAudioOutput();
    }
}

} // namespace
} // namespace minnow

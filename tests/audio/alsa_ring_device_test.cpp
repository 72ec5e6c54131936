// The Linux device under the audio output, playing into a private PulseAudio
// server's null sink: the cursor's clock, a feeder stall longer than the ring, and
// the sound server going away and coming back. Also prints the output's start-up
// time and the cursor's rate error.
#include "audio/alsa_ring_device.h"
#include "audio/audio_output.h"
#include "tests/audio/sound_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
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

struct PatternClient {
    std::atomic<int64_t> frames{0};
    std::atomic<int64_t> stallAfterFrames{-1}; // stall once this many have been served
    std::chrono::milliseconds stall{0};
    std::atomic<bool> stalled{false};
    Clock::time_point stallStart;
    Clock::time_point stallEnd;
    std::atomic<int> calls{0};
    Clock::time_point firstCall;
};

void patternCallback(void* context, float* destination, uint32_t count) {
    auto* client = static_cast<PatternClient*>(context);
    if (client->calls.fetch_add(1) == 0) {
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
}

struct CursorSample {
    double time;
    uint64_t played;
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
            const uint64_t played = AlsaDevice().playedFrames();
            const uint64_t pushed = AlsaDevice().pushedFrames();
            samples_.push_back({time, played, pushed});
            std::this_thread::sleep_for(2ms);
        }
    }

    Clock::time_point start_;
    std::atomic<bool> done_{false};
    std::vector<CursorSample> samples_;
    std::thread thread_;
};

// Least-squares slope of played frames over time, as a fraction off 44,100/s.
double rateError(const std::vector<CursorSample>& samples, double from, double to) {
    double n = 0, st = 0, sp = 0, stt = 0, stp = 0;
    for (const CursorSample& s : samples) {
        if (s.time < from || s.time > to) {
            continue;
        }
        const double t = s.time - from;
        const double p = static_cast<double>(s.played);
        n += 1;
        st += t;
        sp += p;
        stt += t * t;
        stp += t * p;
    }
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    return slope / 44100.0 - 1.0;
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
        ASSERT_TRUE(started) << server->log();
    }

    void TearDown() override { CloseAudioOutput(); }

    static std::unique_ptr<TempDir> directory;
    static std::unique_ptr<SoundServer> server;
    static bool started;
};

std::unique_ptr<TempDir> AlsaRingDeviceTest::directory;
std::unique_ptr<SoundServer> AlsaRingDeviceTest::server;
bool AlsaRingDeviceTest::started = false;

TEST_F(AlsaRingDeviceTest, StartsFastAndItsCursorKeepsTheStreamRate) {
    PatternClient client;
    const auto begin = Clock::now();
    ASSERT_TRUE(OpenAudioOutput(patternCallback, &client, nullptr));
    const double openSeconds = secondsSince(begin);
    CursorWatch watch;
    const auto deadline = Clock::now() + 5s;
    while (client.calls.load() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(client.calls.load(), 0) << "no refill within 5 s";
    const double firstRefill = std::chrono::duration<double>(client.firstCall - begin).count();
    std::this_thread::sleep_for(6s);
    watch.stop();
    CloseAudioOutput();

    const auto& samples = watch.samples();
    ASSERT_GT(samples.size(), 100u);
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_GE(samples[i].played, samples[i - 1].played) << "stepped back at " << i;
        ASSERT_LE(samples[i].played, samples[i].pushed) << "passed the pushed data at " << i;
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

TEST_F(AlsaRingDeviceTest, FeederStallLongerThanTheRingReplaysItAtRealTime) {
    Recorder recorder(*server, directory->path() + "/stall.raw");
    ASSERT_TRUE(recorder.start());
    PatternClient client;
    client.stallAfterFrames = 2 * 44100;
    client.stall = 1600ms; // more than two laps of the 743 ms ring
    ASSERT_TRUE(OpenAudioOutput(patternCallback, &client, nullptr));
    CursorWatch watch;
    const auto deadline = Clock::now() + 20s;
    while (!(client.stalled && client.stallEnd != Clock::time_point{}) && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(client.stalled.load());
    std::this_thread::sleep_for(2500ms); // the refilled audio plays a lap later
    watch.stop();
    CloseAudioOutput();
    std::this_thread::sleep_for(300ms);
    recorder.stop();

    // The cursor kept real time while nobody refilled the ring.
    const double from = watch.at(client.stallStart) + 0.05;
    const double to = watch.at(client.stallEnd) - 0.05;
    const double error = rateError(watch.samples(), from, to);
    std::cout << "[figure] cursor rate error during a 1.6 s stall: " << error * 1e6 << " ppm\n";
    EXPECT_LT(std::abs(error), 0.02);

    // The recording: the pattern counting up, then the last lap written before the
    // stall played again, identically, and the pattern counting up once more.
    const std::vector<int16_t> pcm = recorder.samples();
    const size_t frames = pcm.size() / 2;
    ASSERT_GT(frames, 4u * kRingFrames);
    std::vector<int64_t> index(frames);
    for (size_t i = 0; i < frames; ++i) {
        index[i] = frameIndex(pcm[2 * i], pcm[2 * i + 1]);
    }
    size_t replay = 0; // first frame of a lap equal to the one before it
    for (size_t i = 1; i + 2 * kRingFrames <= frames && replay == 0; ++i) {
        if (index[i] - index[i - 1] != -static_cast<int64_t>(kRingFrames) + 1) {
            continue;
        }
        bool sameLap = true;
        for (size_t j = i; j < i + kRingFrames && sameLap; ++j) {
            sameLap = index[j + kRingFrames] == index[j] && index[j] != kSilenceIndex;
        }
        replay = sameLap ? i : 0;
    }
    ASSERT_NE(replay, 0u) << "no lap of the ring was replayed";
    const int64_t lastBeforeStall = index[replay - 1];
    EXPECT_EQ(index[replay - kRingFrames], lastBeforeStall - kRingFrames + 1);

    // Afterwards fresh frames again, counting up without a gap for a good while.
    size_t longestFresh = 0;
    size_t run = 0;
    for (size_t i = replay + 1; i < frames; ++i) {
        const bool fresh = index[i] > lastBeforeStall && index[i] != kSilenceIndex;
        run = fresh && index[i] == index[i - 1] + 1 ? run + 1 : 0;
        longestFresh = std::max(longestFresh, run);
    }
    EXPECT_GT(longestFresh, 44100u) << "playback did not resume cleanly after the stall";
}

TEST_F(AlsaRingDeviceTest, SoundServerGoneHoldsTheCursorQuietlyAndItsReturnResumesPlay) {
    PatternClient client;
    ASSERT_TRUE(OpenAudioOutput(patternCallback, &client, nullptr));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(AlsaDevice().connected());
    server->kill();

    auto deadline = Clock::now() + 5s;
    while (AlsaDevice().connected() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(AlsaDevice().connected()) << "the device did not notice the server's end";
    std::this_thread::sleep_for(100ms); // a refill under way when it went finishes
    const uint64_t cursor = AlsaDevice().playedFrames();
    const int64_t frames = client.frames.load();
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(1500ms);
    const double cpu = (processCpuSeconds() - cpuBefore) / 1.5;
    EXPECT_EQ(AlsaDevice().playedFrames(), cursor) << "the cursor ran on without a device";
    EXPECT_LE(client.frames.load() - frames, 0) << "the feeder rendered for nobody";
    EXPECT_LT(cpu, 0.2) << "busy while the device is gone";
    std::cout << "[figure] CPU while the sound server is gone: " << cpu * 100 << " %\n";

    ASSERT_TRUE(server->start()) << server->log();
    deadline = Clock::now() + 10s;
    while (!AlsaDevice().connected() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(AlsaDevice().connected()) << "the device did not come back";
    std::this_thread::sleep_for(1s);
    EXPECT_GT(AlsaDevice().playedFrames(), cursor + 22050);
    EXPECT_GT(client.frames.load(), frames + 22050);
}

} // namespace
} // namespace minnow

// The DirectSound ring device on a real device (under Wine: through its sound
// driver into whatever sound server the environment names), and the audio output
// over it: the looping ring of 131,072 bytes, one or two regions per lock, a play
// cursor that moves with the clock, a feeder at the highest thread priority that
// refills in 8-frame steps, and closing within a second.
#include "audio/audio_output.h"
#include "audio/directsound_ring_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>
#include <windows.h>

namespace minnow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kBytesPerSecond = 176400.0;

class DirectSoundDeviceTest : public ::testing::Test {
  protected:
    void TearDown() override { DirectSoundDevice().release(); }
};

TEST_F(DirectSoundDeviceTest, TheWholeRingIsOneRegionAndAWrappingSpanTwo) {
    DirectSoundRingDevice& device = DirectSoundDevice();
    ASSERT_TRUE(device.create(nullptr));
    std::cout << "[figure] primary buffer at the stream format: "
              << (device.primaryFormatSet() ? "yes" : "no (tolerated)") << "\n";

    RingRegions whole;
    ASSERT_EQ(device.lock(0, kRingBytes, whole), DeviceResult::ok);
    ASSERT_NE(whole.first, nullptr);
    EXPECT_EQ(whole.firstBytes, kRingBytes);
    EXPECT_EQ(whole.secondBytes, 0u);
    uint8_t* const ring = whole.first;
    std::memset(ring, 0, kRingBytes);
    EXPECT_TRUE(device.unlock(whole));

    struct Case {
        uint32_t offset;
        uint32_t bytes;
        uint32_t firstBytes;
        uint32_t secondBytes;
    };
    const Case cases[] = {
        {0, 32, 32, 0},
        {4096, 1024, 1024, 0},
        {kRingBytes - 4096, 4096, 4096, 0},
        {kRingBytes - 4096, 8192, 4096, 4096},
        {kRingBytes - 32, kRingBytes - 32, 32, kRingBytes - 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.bytes);
        RingRegions regions;
        ASSERT_EQ(device.lock(c.offset, c.bytes, regions), DeviceResult::ok);
        EXPECT_EQ(regions.first, ring + c.offset);
        EXPECT_EQ(regions.firstBytes, c.firstBytes);
        EXPECT_EQ(regions.secondBytes, c.secondBytes);
        if (c.secondBytes > 0) {
            EXPECT_EQ(regions.second, ring) << "the wrapped part starts at offset 0";
        }
        EXPECT_TRUE(device.unlock(regions));
    }
    device.release();
    device.release(); // nothing left to release twice
}

TEST_F(DirectSoundDeviceTest, PlayCursorLoopsRoundTheRingWithTheClock) {
    DirectSoundRingDevice& device = DirectSoundDevice();
    ASSERT_TRUE(device.create(nullptr));
    uint32_t cursor = 1;
    ASSERT_EQ(device.playCursor(cursor), DeviceResult::ok);
    EXPECT_EQ(cursor, 0u) << "moves before playback";
    ASSERT_TRUE(device.play());

    // Sampled every 5 ms for 1.5 s, a full lap and then some: each distance moved,
    // unwrapped, adds up to the time passed.
    const auto start = Clock::now();
    uint32_t previous = 0;
    uint64_t travelled = 0;
    uint32_t smallestStep = kRingBytes;
    bool wrapped = false;
    while (Clock::now() - start < 1500ms) {
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(device.playCursor(cursor), DeviceResult::ok);
        ASSERT_LT(cursor, kRingBytes);
        const uint32_t step = (cursor + kRingBytes - previous) % kRingBytes;
        wrapped = wrapped || cursor < previous;
        if (step > 0) {
            smallestStep = std::min(smallestStep, step);
        }
        travelled += step;
        previous = cursor;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(travelled) / seconds;
    std::cout << "[figure] play cursor: " << rate << " bytes/s, smallest step " << smallestStep
              << " bytes\n";
    EXPECT_TRUE(wrapped) << "the ring did not loop";
    EXPECT_GT(rate, 0.8 * kBytesPerSecond);
    EXPECT_LT(rate, 1.1 * kBytesPerSecond);
}

// The client: counts frames and notes the feeder thread's priority and the gaps
// between its calls.
struct Client {
    std::mutex mutex;
    std::vector<uint32_t> calls;
    std::vector<Clock::time_point> times;
    int priority = THREAD_PRIORITY_ERROR_RETURN;
};

Client client;

void clientCallback(void* context, float* destination, uint32_t frames) {
    Client& c = *static_cast<Client*>(context);
    std::lock_guard<std::mutex> guard(c.mutex);
    c.calls.push_back(frames);
    c.times.push_back(Clock::now());
    c.priority = GetThreadPriority(GetCurrentThread());
    std::fill(destination, destination + 2 * frames, 0.25f);
}

TEST_F(DirectSoundDeviceTest, OutputRefillsWhatThePlayCursorPassedAndClosesWithinASecond) {
    const auto opened = Clock::now();
    ASSERT_TRUE(OpenAudioOutput(clientCallback, &client, nullptr));
    EXPECT_LT(GetPlayedBytes(), 0) << "the lap of silence written at open comes first";
    std::this_thread::sleep_for(1500ms);
    const int32_t played = GetPlayedBytes();
    const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();

    const auto closing = Clock::now();
    CloseAudioOutput();
    const double closeMs = std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
    CloseAudioOutput(); // a second close releases nothing twice

    std::lock_guard<std::mutex> guard(client.mutex);
    ASSERT_FALSE(client.calls.empty());
    uint64_t frames = 0;
    for (uint32_t n : client.calls) {
        EXPECT_EQ(n % 8, 0u);
        EXPECT_LE(n, 32760u);
        frames += n;
    }
    double longestGapMs = 0.0;
    for (size_t i = 1; i < client.times.size(); ++i) {
        longestGapMs = std::max(
            longestGapMs,
            std::chrono::duration<double, std::milli>(client.times[i] - client.times[i - 1]).count());
    }
    std::cout << "[figure] " << client.calls.size() << " refills in " << seconds
              << " s, longest gap " << longestGapMs << " ms; close took " << closeMs << " ms\n";
    EXPECT_EQ(client.priority, THREAD_PRIORITY_HIGHEST);
    // What the client was asked for is what the device played, give or take the
    // last refill's span.
    EXPECT_NEAR(static_cast<double>(frames) / 44100.0, seconds, 0.25);
    // A lap (743 ms) of silence, then the client's frames.
    EXPECT_GT(played, 0);
    EXPECT_NEAR(played / kBytesPerSecond, seconds - 131072 / kBytesPerSecond, 0.25);
    EXPECT_LT(closeMs, 1000.0);
    EXPECT_LT(longestGapMs, 500.0);
}

} // namespace
} // namespace minnow

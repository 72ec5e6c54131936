// The audio output over a fake device: refill spans, 32-byte steps, wrapping, the
// sample conversion, lost rings, GetPlayedBytes and closing.
#include "audio/audio_output.h"
#include "audio/device_output.h"
#include "tests/audio/fake_ring_device.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace minnow {
namespace {

using testing::fakeDevice;
using testing::LockCall;

// The client: sample n of its stream is `next(n)`; records the frame counts asked.
struct Client {
    std::mutex mutex;
    std::vector<uint32_t> calls;
    uint64_t samples = 0;
    std::function<float(uint64_t)> next = [](uint64_t n) { return ramp(n); };

    // A stream whose 16-bit value is exactly known: -1000 .. 999, repeating.
    static float ramp(uint64_t n) {
        return static_cast<float>(static_cast<int>(n % 2000) - 1000) / 32768.0f;
    }
    static int16_t rampValue(uint64_t n) {
        return static_cast<int16_t>(static_cast<int>(n % 2000) - 1000);
    }

    std::vector<uint32_t> takeCalls() {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
};

Client client;

void clientCallback(void* context, float* destination, uint32_t frames) {
    EXPECT_EQ(context, &client);
    std::lock_guard<std::mutex> guard(client.mutex);
    client.calls.push_back(frames);
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        destination[i] = client.next(client.samples++);
    }
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class AudioOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseAudioOutput();
        fakeDevice.reset();
        std::lock_guard<std::mutex> guard(client.mutex);
        client.calls.clear();
        client.samples = 0;
        client.next = Client::ramp;
    }

    void TearDown() override { CloseAudioOutput(); }

    static void open() { ASSERT_TRUE(OpenAudioOutput(clientCallback, &client, nullptr)); }

    // Moves the feeder's cursor and returns once a refill has seen it and finished.
    static void refillAt(uint32_t cursor) {
        fakeDevice.feederCursor = cursor;
        const uint32_t before = fakeDevice.feederReads();
        WakeFeeder();
        ASSERT_TRUE(eventually([&] { return fakeDevice.feederReads() > before; }));
        GetPlayedBytes(); // waits for the output's lock, which the refill holds throughout
    }
};

TEST_F(AudioOutputTest, OpenFillsTheRingWithSilenceThenPlays) {
    open();
    const std::vector<std::string> expected = {"create", "lock", "unlock", "play"};
    EXPECT_EQ(fakeDevice.events(), expected);
    EXPECT_EQ(fakeDevice.locks(), (std::vector<LockCall>{{0, 131072}}));
    for (uint32_t i = 0; i < 131072; ++i) {
        ASSERT_EQ(fakeDevice.ring[i], 0) << i;
    }
    fakeDevice.queryCursor = 0;
    EXPECT_EQ(GetPlayedBytes(), -131072); // the lap of silence is still to play
}

TEST_F(AudioOutputTest, FirstRefillCoversOffsetZeroToTheCursorIn32ByteSteps) {
    struct Case {
        uint32_t cursor;
        uint32_t frames; // 0: no refill at all
    };
    const Case cases[] = {{0, 0}, {31, 0}, {32, 8}, {1000, 248}, {4095, 1016}, {131071, 32760}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        SetUp();
        open();
        refillAt(c.cursor);
        const auto calls = client.takeCalls();
        if (c.frames == 0) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(fakeDevice.locks().size(), 1u); // only the silence at open
        } else {
            EXPECT_EQ(calls, std::vector<uint32_t>{c.frames});
            EXPECT_EQ(fakeDevice.locks().back(), (LockCall{0, c.frames * 4}));
            for (uint32_t s = 0; s < 2 * c.frames; ++s) {
                ASSERT_EQ(fakeDevice.sampleAt(2 * s), Client::rampValue(s)) << s;
            }
            EXPECT_EQ(fakeDevice.sampleAt(c.frames * 4), 0); // the rest is still silence
        }
        // Still within the first lap: the played count stays negative.
        fakeDevice.queryCursor = c.cursor;
        EXPECT_EQ(GetPlayedBytes(), -131072 + static_cast<int32_t>(c.cursor));
        CloseAudioOutput();
    }
}

TEST_F(AudioOutputTest, CursorMovedLessThan32BytesCallsNobody) {
    open();
    refillAt(1000); // written up to 992
    refillAt(1023);
    EXPECT_EQ(client.takeCalls(), std::vector<uint32_t>{248});
    EXPECT_EQ(fakeDevice.count("lock"), 2);
    refillAt(1024);
    EXPECT_EQ(client.takeCalls(), (std::vector<uint32_t>{248, 8}));
    EXPECT_EQ(fakeDevice.locks().back(), (LockCall{992, 32}));
}

TEST_F(AudioOutputTest, SpanAcrossTheRingsEndIsOneCallIntoTwoRegions) {
    open();
    refillAt(100000);
    refillAt(4096); // 100,000 -> 131,072 and 0 -> 4,096
    EXPECT_EQ(client.takeCalls(), (std::vector<uint32_t>{25000, 8792}));
    EXPECT_EQ(fakeDevice.locks().back(), (LockCall{100000, 35168}));
    const uint64_t first = 2 * 25000; // the second call's first sample
    for (uint32_t s = 0; s < 31072 / 2; ++s) {
        ASSERT_EQ(fakeDevice.sampleAt(100000 + 2 * s), Client::rampValue(first + s)) << s;
    }
    for (uint32_t s = 0; s < 4096 / 2; ++s) {
        ASSERT_EQ(fakeDevice.sampleAt(2 * s), Client::rampValue(first + 31072 / 2 + s)) << s;
    }
    EXPECT_EQ(fakeDevice.sampleAt(4096), Client::rampValue(2 * 1024)); // last lap's, kept
}

TEST_F(AudioOutputTest, SamplesAreScaledRoundedToEvenAndClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float volume;
        float sample;
        int16_t expected;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 32600},
        {1.0f, -1.0f, -32600},
        {1.0f, 0.995f, 32600}, // 32,604 before the clamp
        {1.0f, -0.5f, -16384},
        {1.0f, 0.25f, 8192},
        {1.0f, 0.0f, 0},
        {1.0f, 0.5f / 32768, 0}, // ties go to even
        {1.0f, 1.5f / 32768, 2},
        {1.0f, 2.5f / 32768, 2},
        {1.0f, -2.5f / 32768, -2},
        {1.0f, 32600.5f / 32768, 32600},
        {1.0f, 32601.0f / 32768, 32600},
        {1.0f, -32601.0f / 32768, -32600},
        {1.0f, nan, 0},
        {1.0f, 1e10f, 32600}, // beyond the 32-bit range
        {1.0f, -1e10f, -32600},
        {1.0f, inf, 32600},
        {1.0f, -inf, -32600},
        {0.5f, 1.0f, 16384},
        {0.5f, -0.75f, -12288},
        {0.0f, 0.9f, 0},
        {2.0f, 0.75f, 32600},
    };
    for (const float volume : {1.0f, 0.5f, 0.0f, 2.0f}) {
        SCOPED_TRACE(volume);
        SetUp();
        std::vector<Case> rows;
        for (const Case& c : cases) {
            if (c.volume == volume) {
                rows.push_back(c);
            }
        }
        client.next = [rows](uint64_t n) { return n < rows.size() ? rows[n].sample : 0.0f; };
        open();
        SetOutputVolume(volume);
        refillAt(4 * 32); // 32 frames, 64 samples
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(fakeDevice.sampleAt(2 * static_cast<uint32_t>(i)), rows[i].expected)
                << "sample " << rows[i].sample;
        }
        CloseAudioOutput();
    }
}

TEST_F(AudioOutputTest, LostRingWhenReadingTheCursorIsRestoredAndRead) {
    open();
    fakeDevice.queueCursorResults({DeviceResult::lost});
    refillAt(1000);
    EXPECT_EQ(fakeDevice.count("restore"), 1);
    EXPECT_EQ(client.takeCalls(), std::vector<uint32_t>{248});
}

TEST_F(AudioOutputTest, RingThatStaysLostIsRetriedAtEachWakeWithoutSpinning) {
    open();
    fakeDevice.cursorAlwaysLost = true;
    const uint32_t before = fakeDevice.feederReads();
    std::this_thread::sleep_for(std::chrono::milliseconds(430)); // about ten wakes
    const uint32_t reads = fakeDevice.feederReads() - before;
    EXPECT_GE(reads, 3u);
    EXPECT_LE(reads, 3u * 40); // three reads, two restores per wake; generous
    EXPECT_LE(fakeDevice.count("restore"), static_cast<int>(reads));
    EXPECT_TRUE(client.takeCalls().empty());

    fakeDevice.cursorAlwaysLost = false; // the device recovers: refills resume
    refillAt(1000);
    EXPECT_EQ(client.takeCalls(), std::vector<uint32_t>{248});
}

TEST_F(AudioOutputTest, LostRingWhenLockingSkipsTheSpanButCountsIt) {
    open();
    fakeDevice.queueLockResults({DeviceResult::lost});
    refillAt(1000);
    EXPECT_EQ(fakeDevice.count("restore"), 1);
    EXPECT_TRUE(client.takeCalls().empty()); // the cursor read afresh: nothing new
    fakeDevice.queryCursor = 1000;
    EXPECT_EQ(GetPlayedBytes(), -131072 + 1000); // the skipped span still counts

    refillAt(2048);
    EXPECT_EQ(client.takeCalls(), std::vector<uint32_t>{264});
    EXPECT_EQ(fakeDevice.locks().back(), (LockCall{992, 1056}));
    EXPECT_EQ(fakeDevice.sampleAt(0), 0); // the skipped span kept its silence
    EXPECT_EQ(fakeDevice.sampleAt(992), Client::rampValue(0));
}

TEST_F(AudioOutputTest, FailedLockStillAdvancesTheClientButWritesNothing) {
    open();
    fakeDevice.queueLockResults({DeviceResult::failed});
    refillAt(1000);
    EXPECT_EQ(client.takeCalls(), std::vector<uint32_t>{248});
    EXPECT_EQ(fakeDevice.count("unlock"), 1); // only the one at open
    EXPECT_EQ(fakeDevice.sampleAt(0), 0);

    refillAt(2048);
    EXPECT_EQ(fakeDevice.sampleAt(992), Client::rampValue(2 * 248)); // stream went on
}

TEST_F(AudioOutputTest, PlayedBytesFollowTheCursorUpTo32KiBAheadOfTheRefill) {
    struct Query {
        uint32_t cursor;
        int32_t expected;
    };
    struct Case {
        uint32_t refill; // feeder's cursor; 0: no refill yet
        std::vector<Query> queries;
    };
    const std::vector<Case> cases = {
        {0, {{5000, -126072}, {32767, -98305}, {40000, -98305}}},
        {40000,
         {{40000, -91072}, {72767, -58305}, {72768, -58305}, {39999, -58305}, {40032, -91040}}},
        {120000, {{8928, 8928}, {119999, 8928}, {130000, -1072}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refill);
        SetUp();
        open();
        if (c.refill != 0) {
            refillAt(c.refill);
        }
        for (const Query& q : c.queries) {
            fakeDevice.queryCursor = q.cursor;
            EXPECT_EQ(GetPlayedBytes(), q.expected) << "query cursor " << q.cursor;
        }
        CloseAudioOutput();
    }
}

TEST_F(AudioOutputTest, PlayedBytesGoPositiveOnceTheFirstLapHasPlayed) {
    open();
    const uint32_t steps[] = {30016, 60032, 90016, 120000, 19008, 50016};
    for (uint32_t cursor : steps) {
        refillAt(cursor);
    }
    fakeDevice.queryCursor = 50016;
    EXPECT_EQ(GetPlayedBytes(), 50016); // a lap and 50,016 bytes handed over, less the lap
}

// Taking back the queued audio: the client's stream is rewound by what was taken,
// the next refill starts `keep` frames after the cursor and goes in 2,048-frame
// pieces, and the played count still names the client's frames.
TEST_F(AudioOutputTest, DiscardRewindsTheClientAndRefillsAheadOfTheCursorInPieces) {
    struct Case {
        const char* name;
        std::vector<uint32_t> refills; // feeder cursors before the discard
        uint32_t handedFrames; // to the client before the discard
        uint32_t keepFrames;
        uint32_t takenBack;      // client frames
        uint32_t refillAfter;    // the feeder's next cursor
        uint64_t resumedSample;  // the client's sample written at cursor + keep
        std::vector<uint32_t> calls;
    };
    const Case cases[] = {
        // Right after one refill: the lap ahead is the silence of open and 10,000
        // client frames, all of them beyond what is kept.
        {"early", {40000}, 10000, 4096, 10000, 44000, 0,
         {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
          1000}},
        // After more than a lap: everything but what is kept goes back.
        {"steady", {30016, 60032, 90016, 120000, 19008}, 37520, 4096, 28672, 20000, 17696,
         {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
          248}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        open();
        for (uint32_t cursor : c.refills) {
            refillAt(cursor);
        }
        const uint32_t cursor = c.refills.back();
        fakeDevice.queryCursor = cursor;
        struct Work {
            uint32_t keep;
            uint32_t taken;
        } work{c.keepFrames, 0};
        RunWithOutputLocked(
            [](void* w) {
                auto* job = static_cast<Work*>(w);
                job->taken = DiscardQueuedAudio(job->keep);
            },
            &work);
        EXPECT_EQ(work.taken, c.takenBack);
        {
            std::lock_guard<std::mutex> guard(client.mutex);
            client.calls.clear();
            EXPECT_EQ(client.samples, 2 * static_cast<uint64_t>(c.handedFrames));
            client.samples -= 2 * static_cast<uint64_t>(work.taken); // as a client rewinds
        }
        const uint32_t kept = cursor + 4 * c.keepFrames;
        refillAt(c.refillAfter);
        EXPECT_EQ(client.takeCalls(), c.calls);
        EXPECT_EQ(fakeDevice.locks()[fakeDevice.locks().size() - c.calls.size()],
                  (LockCall{kept, 8192}));
        EXPECT_EQ(fakeDevice.sampleAt(kept), Client::rampValue(c.resumedSample));
        fakeDevice.queryCursor = kept;
        EXPECT_EQ(GetPlayedBytes(), static_cast<int32_t>(c.resumedSample * 2))
            << "the resumed frame is the one heard at cursor + keep";
        CloseAudioOutput();
    }
}

TEST_F(AudioOutputTest, DiscardKeepsWhatIsQueuedWithinKeep) {
    open();
    refillAt(40000);
    fakeDevice.queryCursor = 40000;
    uint32_t taken = 1;
    RunWithOutputLocked([](void* t) { *static_cast<uint32_t*>(t) = DiscardQueuedAudio(4096); },
                        &taken);
    fakeDevice.queryCursor = 40000 + 4 * 4096 - 32; // less than keep is queued now
    uint32_t again = 1;
    RunWithOutputLocked([](void* t) { *static_cast<uint32_t*>(t) = DiscardQueuedAudio(4096); },
                        &again);
    EXPECT_EQ(again, 0u);
    EXPECT_TRUE(DeviceOutputConnected()) << "the fake device is always there";
    CloseAudioOutput();
    EXPECT_FALSE(DeviceOutputConnected()) << "nothing is connected once closed";
}

TEST_F(AudioOutputTest, CloseEndsTheFeederBeforeReleasingAndNeverReleasesTwice) {
    open();
    refillAt(1000);
    CloseAudioOutput();
    CloseAudioOutput();
    EXPECT_EQ(fakeDevice.count("release"), 1);
    EXPECT_FALSE(fakeDevice.cursorReadAfterRelease());
    const size_t calls = client.takeCalls().size();
    fakeDevice.feederCursor = 50000;
    WakeFeeder();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // two wake periods
    EXPECT_EQ(client.takeCalls().size(), calls);
}

TEST_F(AudioOutputTest, FailedOpenReleasesWhatItMadeOnce) {
    struct Case {
        bool createSucceeds;
        bool playSucceeds;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {false, true, {"create"}},
        {true, false, {"create", "lock", "unlock", "play", "release"}},
    };
    for (const Case& c : cases) {
        SetUp();
        fakeDevice.createSucceeds = c.createSucceeds;
        fakeDevice.playSucceeds = c.playSucceeds;
        EXPECT_FALSE(OpenAudioOutput(clientCallback, &client, nullptr));
        CloseAudioOutput();
        CloseAudioOutput();
        EXPECT_EQ(fakeDevice.events(), c.events);
    }
}

} // namespace
} // namespace minnow

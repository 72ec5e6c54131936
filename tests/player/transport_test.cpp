// The transport against a running feeder thread: the real audio output over a
// fake device whose cursor a driver thread keeps moving, and a stand-in
// synthesizer that notices a reset overlapping a render. PlayerPlay, PlayerStop
// and restarts in every order, also after the song has ended, while callbacks run.
// ThreadSanitizer, in its build, watches every shared access on top.
#include "audio/audio_output.h"
#include "format/song_writer.h"
#include "player/player.h"
#include "player/sequencer.h"
#include "synth/synth.h"
#include "tests/player/cursor_driver.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace minnow {

namespace {

std::atomic<bool> rendering{false};
std::atomic<int> overlaps{0};
std::atomic<uint64_t> renders{0};
std::atomic<uint64_t> resets{0};
// The engine's state as plain memory, so that an unordered access is a data race.
uint64_t engineState = 0;

void spin(std::chrono::microseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
    }
}

} // namespace

// The stand-in synthesizer: a reset and a render each take a little while, so that
// unprotected calls are bound to meet.
void engineInit(const uint8_t*, int32_t) {
    overlaps += rendering.load() ? 1 : 0;
    engineState = 0;
    spin(std::chrono::microseconds(20));
    overlaps += rendering.load() ? 1 : 0;
    ++resets;
}

void engineSetGlobals(const uint8_t*) { engineState += 1; }

void ProcessEvents(const uint8_t*) { engineState += 2; }

void engineRender(float* out, uint32_t frames) {
    rendering = true;
    engineState += frames;
    std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
    spin(std::chrono::microseconds(200));
    ++renders;
    rendering = false;
}

namespace {

using testing::CursorDriver;

TEST(Transport, PlayStopAndRestartInAnyOrderNeverResetTheEngineWhileItRenders) {
    // A short song, so that it ends again and again and its tails render on: the
    // moment a restart used to meet a render.
    SongData song;
    song.ticksPerQuarter = 128;
    for (uint32_t t = 0; t < 40; t += 4) {
        song.channels[0].notes.push_back({t, 60, static_cast<uint8_t>(t % 8 ? 0 : 100)});
    }
    const std::vector<uint8_t> image = WriteSongImage(song);

    testing::resetFakeDevice();
    PlayerInit(image.data(), nullptr);
    std::mt19937 random(5);
    {
        CursorDriver driver;
        for (int round = 0; round < 400; ++round) {
            switch (random() % 4) {
            case 0:
            case 1:
                PlayerPlay(); // also a restart, or a play after the song's end
                break;
            case 2:
                PlayerStop();
                break;
            default:
                PlayerStop();
                PlayerPlay();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        }
    }
    PlayerStop();
    PlayerClose();
    std::cout << "[figure] " << renders.load() << " renders, " << resets.load() << " resets\n";
    EXPECT_GT(renders.load(), 300u) << "the feeder hardly ran: nothing was tested";
    EXPECT_EQ(overlaps.load(), 0) << "the engine was reset while it rendered";
}

} // namespace
} // namespace minnow

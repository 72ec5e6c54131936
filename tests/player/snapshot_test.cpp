// A snapshot of the playing state, restored, goes on exactly as the uninterrupted
// playback did: at any frame (inside a block, between events), with effects,
// noise and voices that end and start around it.
#include "player/snapshot.h"

#include <gtest/gtest.h>

#include <memory>

#include "format/song_writer.h"
#include "player/player.h"
#include "synth/units/seed.h"
#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

using testing::quietGlobals;
using testing::sinePatch;

std::vector<uint8_t> busySong() {
    SongData song;
    song.ticksPerQuarter = 96;
    song.tempos = {{0, 371519}, {400, 450000}};
    std::vector<PatchData> patches = {sinePatch(4), sinePatch(8)};
    patches[0].channel[kChannelModDelay] = 100; // chorus: the strip's delay lines
    patches[0].channel[kDelaySend] = 80;
    patches[1].voice[kOscillator1] = 4; // noise: its generator's state
    patches[1].channel[kReverbSend] = 100;
    song.patchBank = WritePatchBank(patches);
    auto globals = quietGlobals();
    globals[3] = 100; // reverb
    globals[4] = 90;  // echo
    globals[6] = 30;
    globals[7] = 31;
    song.globalSettings = globals;
    for (uint32_t i = 0; i < 40; ++i) {
        song.channels[0].notes.push_back({i * 24, static_cast<uint8_t>(50 + i % 12), 100});
        song.channels[0].notes.push_back({i * 24 + 20, static_cast<uint8_t>(50 + i % 12), 0});
    }
    song.channels[1].programs = {{0, 1}};
    for (uint32_t i = 0; i < 10; ++i) {
        song.channels[1].notes.push_back({i * 90 + 5, 60, 90});
        song.channels[1].notes.push_back({i * 90 + 50, 60, 0});
    }
    return WriteSongImage(song);
}

std::vector<float> render(uint32_t frames, uint32_t chunk = 333) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (uint32_t at = 0; at < frames; at += chunk) {
        RenderCallback(nullptr, out.data() + 2 * static_cast<size_t>(at),
                       std::min(chunk, frames - at));
    }
    return out;
}

TEST(PlayerSnapshot, RestoredPlaybackGoesOnExactlyAsBefore) {
    const auto image = busySong();
    constexpr uint32_t kAfter = 60000;
    auto snapshot = std::make_unique<PlayerSnapshot>();
    // Inside a block, on a block boundary, and past the song's end (tails only).
    for (uint32_t at : {12345u, 25600u, 190001u}) {
        SCOPED_TRACE(at);
        useFixedSeeds(7);
        PlayerInit(image.data(), nullptr);
        PlayerPlay();
        const auto whole = render(at + kAfter);
        const std::vector<float> expected(whole.begin() + 2 * at, whole.end());
        ASSERT_NE(expected, std::vector<float>(expected.size())) << "silent from here";

        useFixedSeeds(7);
        PlayerInit(image.data(), nullptr);
        PlayerPlay();
        render(at);
        SavePlayerSnapshot(*snapshot);
        EXPECT_EQ(render(kAfter, 1000), expected) << "straight on";
        render(kAfter); // somewhere else entirely
        RestorePlayerSnapshot(*snapshot);
        EXPECT_EQ(render(kAfter, 128), expected) << "after the restore";
        RestorePlayerSnapshot(*snapshot);
        EXPECT_EQ(render(kAfter, 4096), expected) << "after a second restore";
        PlayerStop();
        PlayerClose();
    }
}

} // namespace
} // namespace minnow

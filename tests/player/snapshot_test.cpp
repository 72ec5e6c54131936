// A snapshot of the playing state, restored, goes on exactly as the uninterrupted
// playback did: at any frame (inside a block, between events), with effects,
// noise and voices that end and start around it.
#include "player/snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "format/song_writer.h"
#include "player/player.h"
#include "synth/units/seed.h"
#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

using testing::quietGlobals;
using testing::sinePatch;

SongData busySongData() {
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
    return song;
}

std::vector<uint8_t> busySong() { return WriteSongImage(busySongData()); }

// Keeps the events of each list up to `tick`, dropping the rest.
void cutAfter(SongData& song, uint32_t tick) {
    auto cut = [tick](auto& list) {
        std::erase_if(list, [tick](const auto& e) { return e.tick > tick; });
    };
    cut(song.tempos);
    for (ChannelTrack& track : song.channels) {
        cut(track.notes);
        cut(track.programs);
        cut(track.pitchBends);
        for (auto& controllers : track.controllers) {
            cut(controllers);
        }
    }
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

// A snapshot is refused under another song image, even a copy of its own; moved
// onto an image whose lists agree up to its frame, it goes on as that song plays
// from there, with the wait for the next event counted again when that moved, or
// the song ended when no event is left. An event the new song would have played
// by then makes the move fail.
TEST(PlayerSnapshot, MovedOntoAnotherImageItGoesOnAsThatSong) {
    constexpr uint32_t kAt = 12345; // tick 72 and some frames; channel 1 waits for tick 95
    constexpr uint32_t kAfter = 50000;
    struct Case {
        const char* name;
        std::function<void(SongData&)> edit;
        bool moves;
    };
    const Case cases[] = {
        {"a copy of the same song", [](SongData&) {}, true},
        {"a note sooner than the one waited for",
         [](SongData& song) {
             auto& notes = song.channels[1].notes;
             notes.insert(notes.begin() + 2, {{80, 64, 70}, {86, 64, 0}});
         },
         true},
        {"no event left", [](SongData& song) { cutAfter(song, 72); }, true},
        {"a note that would have played already",
         [](SongData& song) {
             auto& notes = song.channels[1].notes;
             notes.insert(notes.begin() + 2, {{60, 64, 70}, {66, 64, 0}});
         },
         false},
    };
    const auto old = busySong();
    auto snapshot = std::make_unique<PlayerSnapshot>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongData data = busySongData();
        c.edit(data);
        const auto image = WriteSongImage(data);
        useFixedSeeds(7);
        PlayerInit(image.data(), nullptr);
        PlayerPlay();
        const auto whole = render(kAt + kAfter);
        const std::vector<float> expected(whole.begin() + 2 * kAt, whole.end());

        useFixedSeeds(7);
        PlayerInit(old.data(), nullptr);
        PlayerPlay();
        render(kAt);
        SavePlayerSnapshot(*snapshot);
        useFixedSeeds(7);
        PlayerInit(image.data(), nullptr);
        PlayerPlay();
        render(1000);
        EXPECT_FALSE(RestorePlayerSnapshot(*snapshot)) << "restored under another image";
        EXPECT_EQ(render(1000), std::vector<float>(whole.begin() + 2000, whole.begin() + 4000))
            << "the refused restore changed what plays";
        ASSERT_EQ(MovePlayerSnapshotToSong(*snapshot), c.moves);
        if (c.moves) {
            ASSERT_TRUE(RestorePlayerSnapshot(*snapshot));
            EXPECT_EQ(render(kAfter, 500), expected);
        }
        PlayerStop();
        PlayerClose();
    }
}

} // namespace
} // namespace minnow

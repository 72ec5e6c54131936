// The play command's session, driven as the device's feeder drives it over a
// stand-in device that plays what it is given and hands back what is taken back:
// whatever the transport does, what is heard is the offline render, bit for bit,
// cut and joined exactly where the transport says.
#include "format/song_decode.h"
#include "player/snapshot.h"
#include "synth/patch.h"
#include "synth/mix.h"
#include "tests/tools/tool_fixture.h"
#include "tools/play/play_session.h"
#include "tools/render/render.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace minnow {
namespace {

using tool::kKeepQueuedFrames;
using tool::PlaySession;

constexpr uint32_t kSeed = 5;

// The stand-in device: everything supplied is queued; the test moves the play
// position; a discard takes back what lies beyond the kept frames.
struct Device {
    std::vector<float> stream; // every frame supplied and not taken back
    size_t played = 0;         // frames the device has played

    size_t frames() const { return stream.size() / 2; }
};
Device device;

tool::OutputPort port() {
    tool::OutputPort p;
    p.discard = [](uint32_t keep) -> uint32_t {
        const size_t queued = device.frames() - device.played;
        if (queued <= keep) {
            return 0;
        }
        const size_t taken = queued - keep;
        device.stream.resize(2 * (device.frames() - taken));
        return static_cast<uint32_t>(taken);
    };
    p.wake = [] {};
    p.playedBytes = [] { return static_cast<int32_t>(4 * device.played); };
    p.connected = [] { return true; };
    return p;
}

class PlaySessionTest : public ::testing::Test {
  protected:
    void SetUp() override { device = Device{}; }

    // The feeder: supplies `frames` in requests of `chunk`, and the device plays
    // up to `lag` frames behind what was supplied.
    void feed(PlaySession& session, size_t frames, size_t lag = 30000, uint32_t chunk = 1000) {
        std::vector<float> request(2 * chunk);
        for (size_t done = 0; done < frames; done += chunk) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(chunk, frames - done));
            session.Supply(request.data(), n);
            device.stream.insert(device.stream.end(), request.begin(), request.begin() + 2 * n);
            device.played = device.frames() > lag ? device.frames() - lag : 0;
        }
        ASSERT_EQ(session.streamFrames(), static_cast<int64_t>(device.frames()));
    }

    // Frames [from, from + count) of the offline render, with channels silenced.
    std::vector<float> reference(const std::vector<uint8_t>& image, size_t from, size_t count,
                                 uint16_t silenced = 0) {
        std::vector<float> out;
        const uint16_t playing = mixSilencedChannels(); // the session's, put back after
        mixSetSilencedChannels(silenced);
        tool::RenderSong(image.data(), from + count, 777, kSeed,
                         [&](const float* s, uint32_t n) { out.insert(out.end(), s, s + 2 * n); });
        mixSetSilencedChannels(playing);
        return std::vector<float>(out.begin() + 2 * static_cast<ptrdiff_t>(from), out.end());
    }

    // Frames [from, from + count) of what the device played.
    std::vector<float> heard(size_t from, size_t count) {
        EXPECT_LE(from + count, device.frames());
        return std::vector<float>(device.stream.begin() + 2 * static_cast<ptrdiff_t>(from),
                                  device.stream.begin() + 2 * static_cast<ptrdiff_t>(from + count));
    }

    const std::vector<uint8_t> image = WriteSongImage(testing::testSong());
};

TEST_F(PlaySessionTest, PlaysTheRenderBitForBit) {
    PlaySession session(port(), kSeed);
    ASSERT_TRUE(session.load(image, 0, nullptr));
    feed(session, 120000);
    EXPECT_EQ(heard(0, 120000), reference(image, 0, 120000));
    EXPECT_EQ(session.length(), SongFrames(testing::testSong()));
}

// A pause takes back what was queued and keeps it: resumed, the song goes on from
// the frame where the device stopped, after the silence of the pause.
TEST_F(PlaySessionTest, PauseCutsAtTheDeviceAndResumesFromThatFrame) {
    PlaySession session(port(), kSeed);
    ASSERT_TRUE(session.load(image, 0, nullptr));
    feed(session, 50000);
    const size_t cut = device.played + kKeepQueuedFrames;
    session.togglePause();
    EXPECT_TRUE(session.paused());
    EXPECT_EQ(device.frames(), cut);
    EXPECT_EQ(session.position(), cut) << "shows where it stopped";
    feed(session, 40000);
    const size_t resumed = device.played + kKeepQueuedFrames;
    session.togglePause();
    EXPECT_FALSE(session.paused());
    EXPECT_EQ(device.frames(), resumed) << "the silence beyond the kept frames is taken back";
    feed(session, 70000);

    EXPECT_EQ(heard(0, cut), reference(image, 0, cut));
    EXPECT_EQ(heard(cut, resumed - cut), std::vector<float>(2 * (resumed - cut), 0.0f));
    EXPECT_EQ(heard(resumed, 70000), reference(image, cut, 70000));
}

TEST_F(PlaySessionTest, SeeksLandOnTheirFrameForwardAndBack) {
    PlaySession session(port(), kSeed);
    ASSERT_TRUE(session.load(image, 0, nullptr));
    feed(session, 40000);
    for (const uint64_t target : {91234ull, 3333ull, 0ull, 128ull * 400}) {
        SCOPED_TRACE(target);
        const size_t cut = device.played + kKeepQueuedFrames;
        ASSERT_TRUE(session.seek(target, nullptr));
        EXPECT_EQ(device.frames(), cut);
        EXPECT_EQ(session.position(), target) << "until the new audio is heard";
        feed(session, 20000);
        EXPECT_EQ(heard(cut, 20000), reference(image, target, 20000));
    }
}

// A seek while paused stays paused and starts at its target when resumed.
TEST_F(PlaySessionTest, SeekWhilePausedResumesAtTheTarget) {
    PlaySession session(port(), kSeed);
    ASSERT_TRUE(session.load(image, 0, nullptr));
    feed(session, 40000);
    session.togglePause();
    ASSERT_TRUE(session.seek(60000, nullptr));
    EXPECT_TRUE(session.paused());
    feed(session, 5000);
    const size_t resumed = device.played + kKeepQueuedFrames;
    session.togglePause();
    feed(session, 20000);
    EXPECT_EQ(heard(resumed, 20000), reference(image, 60000, 20000));
}

TEST_F(PlaySessionTest, LoopRepeatsItsStretchExactly) {
    PlaySession session(port(), kSeed);
    constexpr uint64_t kStart = 20001, kEnd = 33333; // neither on a block boundary
    session.setLoop(kStart, kEnd);
    ASSERT_TRUE(session.load(image, kStart, nullptr));
    feed(session, 3 * (kEnd - kStart) + 500, 30000, 1536);
    const auto stretch = reference(image, kStart, kEnd - kStart);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(heard(pass * (kEnd - kStart), kEnd - kStart), stretch);
    }
    // A seek before the loop plays into it and repeats it from its start.
    const size_t cut = device.played + kKeepQueuedFrames;
    ASSERT_TRUE(session.seek(10000, nullptr));
    feed(session, (kEnd - 10000) + (kEnd - kStart));
    EXPECT_EQ(heard(cut, kEnd - 10000), reference(image, 10000, kEnd - 10000));
    EXPECT_EQ(heard(cut + (kEnd - 10000), kEnd - kStart), stretch);
}

// Mutes and solos reach the synthesizer at once; from a restart on, the song is
// what `render --mute` and `--solo` give.
TEST_F(PlaySessionTest, MuteAndSoloThenRestartGiveTheRenderWithThoseChannelsSilenced) {
    struct Case {
        std::vector<int> mute, solo;
        uint16_t silenced;
    };
    const Case cases[] = {
        {{3}, {}, 1u << 3},
        {{}, {0}, static_cast<uint16_t>(~1u)},
        {{0}, {0, 3}, static_cast<uint16_t>(~(1u << 3))},
    };
    for (const Case& c : cases) {
        SetUp();
        PlaySession session(port(), kSeed);
        ASSERT_TRUE(session.load(image, 0, nullptr));
        feed(session, 20000);
        for (int ch : c.mute) {
            session.toggleMute(ch);
        }
        for (int ch : c.solo) {
            session.toggleSolo(ch);
        }
        EXPECT_EQ(mixSilencedChannels(), c.silenced);
        const size_t cut = device.played + kKeepQueuedFrames;
        ASSERT_TRUE(session.seek(0, nullptr));
        feed(session, 80000);
        EXPECT_EQ(heard(cut, 80000), reference(image, 0, 80000, c.silenced));
        EXPECT_NE(heard(cut, 80000), reference(image, 0, 80000)) << "nothing was silenced";
        for (int ch : c.mute) {
            session.toggleMute(ch);
        }
        for (int ch : c.solo) {
            session.toggleSolo(ch);
        }
        EXPECT_EQ(mixSilencedChannels(), 0);
    }
}

// A rebuilt song replaces the old one at the given frame.
TEST_F(PlaySessionTest, ANewSongTakesOverAtItsFrame) {
    SongData louder = testing::testSong();
    louder.channels[0].notes[0].velocity = 40;
    const auto changed = WriteSongImage(louder);
    PlaySession session(port(), kSeed);
    ASSERT_TRUE(session.load(image, 0, nullptr));
    feed(session, 50000);
    const size_t cut = device.played + kKeepQueuedFrames;
    ASSERT_TRUE(session.load(changed, 12345, nullptr));
    feed(session, 40000);
    EXPECT_EQ(heard(0, cut), reference(image, 0, cut));
    EXPECT_EQ(heard(cut, 40000), reference(changed, 12345, 40000));

    // Without a frame: from where the old song was cut off, seamless in song time.
    const size_t again = device.played + kKeepQueuedFrames;
    const uint64_t songFrame = 12345 + (again - cut);
    ASSERT_TRUE(session.load(image, std::nullopt, nullptr));
    feed(session, 30000);
    EXPECT_EQ(heard(again, 30000), reference(image, songFrame, 30000));
}

TEST_F(PlaySessionTest, StatusShowsWhatIsHeardAndTheTotalsOfTheRender) {
    PlaySession session(port(), kSeed);
    ASSERT_TRUE(session.load(image, 0, nullptr));
    feed(session, 60000, 30000);
    const tool::StatusInfo status = session.status();
    EXPECT_EQ(status.position, 30000u);
    EXPECT_EQ(status.state, tool::StatusInfo::State::playing);
    EXPECT_EQ(status.channels, (1u << 0) | (1u << 3));
    EXPECT_GT(status.voices, 0u);
    EXPECT_GT(status.channelPeak[0] + status.channelPeak[3], 0.0f);
    EXPECT_GT(status.masterPeak, 0.0f);
    EXPECT_TRUE(std::isfinite(status.loudness));
    // The levels are those of the frames heard since the last look.
    const tool::StatusInfo again = session.status();
    EXPECT_EQ(again.masterLevel, 0.0f);
    EXPECT_EQ(again.masterPeak, status.masterPeak);
}

// A seek stops as soon as it is told to, leaving the session silent.
TEST_F(PlaySessionTest, ASeekCanBeCutShort) {
    PlaySession session(port(), kSeed);
    ASSERT_TRUE(session.load(image, 0, nullptr));
    int asked = 0;
    EXPECT_FALSE(session.seek(100000, [&] { return ++asked < 3; }));
    feed(session, 5000);
    EXPECT_EQ(heard(0, 5000), std::vector<float>(10000, 0.0f));
}

// Checkpoints every 2,048 frames, in a store too small for all of them: the render
// ahead lays them sparser, the seeks lay their own and the oldest give way. Every
// seek, forward or back, near a checkpoint or far, with channels silenced or not,
// is the offline render from its target.
TEST_F(PlaySessionTest, RandomSeeksFromCheckpointsAreTheRender) {
    constexpr uint64_t kInterval = 2048;
    PlaySession session(port(), kSeed, kInterval, 6 * sizeof(PlayerSnapshot));
    ASSERT_TRUE(session.load(image, 0, nullptr));
    feed(session, 8000);
    int turns = 0;
    while (session.scoutAhead(std::chrono::milliseconds(1)) && ++turns < 10000) {
        feed(session, 300, 30000, 300); // playing goes on between the turns
    }
    ASSERT_GT(session.checkpoints().count(), 2u);
    EXPECT_LE(session.checkpoints().count(), session.checkpoints().capacity());
    // What played meanwhile is untouched by the render ahead.
    const size_t played = device.frames();
    EXPECT_EQ(heard(0, played), reference(image, 0, played));

    std::mt19937 random(20240611);
    std::uniform_int_distribution<uint64_t> anywhere(0, session.end() - 5000);
    int fromCheckpoint = 0;
    for (int i = 0; i < 14; ++i) {
        const uint64_t target = anywhere(random);
        const uint16_t silenced = i >= 10 ? 1u << 3 : 0;
        if (i == 10) {
            session.toggleMute(3); // the checkpoints taken with channel 3 heard no longer fit
        }
        SCOPED_TRACE(::testing::Message() << "seek " << i << " to " << target);
        const size_t cut = device.played + kKeepQueuedFrames;
        ASSERT_TRUE(session.seek(target, nullptr));
        EXPECT_LE(session.lastStart(), target);
        EXPECT_EQ(session.lastStart() % kInterval, 0u);
        fromCheckpoint += session.lastStart() > 0;
        feed(session, 4000);
        EXPECT_EQ(heard(cut, 4000), reference(image, target, 4000, silenced));
    }
    EXPECT_GE(fromCheckpoint, 7) << "the seeks restarted the song instead of using checkpoints";
    session.toggleMute(3);
}

// A rebuild goes on from the last checkpoint the old song shares with the new one:
// before the first event that differs, before the first note of a changed patch;
// from the start when the global settings change. What follows is the new song's
// offline render from the frame where the old one was cut, bit for bit.
TEST_F(PlaySessionTest, RebuildsGoOnFromSharedCheckpointsAsTheNewSongsRender) {
    // Channel 5 plays patch 3 only late; its strip has a compressor and a swept
    // delay, which hold state of their own.
    tool::PatchSet set = testing::testPatches();
    set.patches.push_back(testing::sinePatch(4));
    set.patches[3].channel[kChannelModDelay] = 100;
    set.patches[3].channel[kChannelModDelay + 5] = 70;
    set.patches[3].channel[kChannelCompressor] = 2;      // RMS
    set.patches[3].channel[kChannelCompressor + 4] = 0;  // threshold: low
    set.patches[3].channel[kChannelCompressor + 5] = 127; // ratio
    set.patches[3].channel[kChannelCompressor + 6] = 127; // attack: slow
    set.patches[3].channel[kChannelCompressor + 7] = 127; // release: slow
    SongData base = testing::testSong();
    base.patchBank = WritePatchBank(set.patches);
    ChannelTrack& late = base.channels[5];
    late.programs = {{0, 3}};
    late.controllers[6] = {{0, 120}};
    late.notes = {{520, 67, 110}, {600, 67, 0}};

    struct Edit {
        const char* name;
        std::function<void(SongData&, tool::PatchSet&)> change;
        bool fromStart;
    };
    const Edit edits[] = {
        {"a late patch, its strip included",
         [](SongData&, tool::PatchSet& p) {
             p.patches[3].voice[kOscillator1] = 4;
             p.patches[3].channel[kChannelCompressor] = 1; // peak, with its own start
             p.patches[3].channel[kChannelModDelay] = 30;
         },
         false},
        {"the patch a channel changes to",
         [](SongData&, tool::PatchSet& p) { p.patches[2].voice[kOscillator1 + 5] = 90; }, false},
        {"a note's end",
         [](SongData& song, tool::PatchSet&) { song.channels[0].notes[15].tick = 640; }, false},
        {"a note added",
         [](SongData& song, tool::PatchSet&) {
             auto& notes = song.channels[3].notes;
             notes.insert(notes.end() - 3, {{430, 72, 80}, {470, 72, 0}});
         },
         false},
        {"a controller",
         [](SongData& song, tool::PatchSet&) { song.channels[3].controllers[0][14].value = 3; },
         false},
        {"the second tempo",
         [](SongData& song, tool::PatchSet&) { song.tempos[1].microsPerQuarter = 350000; }, false},
        {"the global settings", [](SongData&, tool::PatchSet& p) { p.globals[12] = 60; }, true},
        {"a patch in use from the start",
         [](SongData&, tool::PatchSet& p) { p.patches[1].voice[kFilter1 + 1] = 90; }, true},
    };
    const std::vector<uint8_t> before = WriteSongImage(base);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        SetUp();
        SongData song = base;
        tool::PatchSet patches = set;
        edit.change(song, patches);
        song.patchBank = WritePatchBank(patches.patches);
        song.globalSettings = patches.globals;
        const std::vector<uint8_t> after = WriteSongImage(song);
        ASSERT_NE(after, before);

        PlaySession session(port(), kSeed, 2048);
        ASSERT_TRUE(session.load(before, 0, nullptr));
        while (session.scoutAhead(std::chrono::seconds(1))) {
        }
        feed(session, 125000); // to 2.25 s, past every edit
        const size_t cut = device.played + kKeepQueuedFrames;
        ASSERT_TRUE(session.load(after, std::nullopt, nullptr));
        const uint64_t at = session.position();
        EXPECT_EQ(at, cut) << "the new song goes on from where the old one was cut";
        if (edit.fromStart) {
            EXPECT_EQ(session.lastStart(), 0u);
        } else {
            EXPECT_GT(session.lastStart(), 0u) << "rendered the new song from its start";
        }
        feed(session, 30000);
        EXPECT_EQ(heard(cut, 30000), reference(after, at, 30000));
        EXPECT_NE(reference(after, at, 30000), reference(before, at, 30000))
            << "the edit changes nothing after the cut";
    }
}

} // namespace
} // namespace minnow

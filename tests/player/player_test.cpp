// The render pump and the transport: event timing to the frame, chunking, flags.
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "format/song_decode.h"
#include "tests/player/song_fixture.h"

namespace minnow {
namespace {

using testing::fake;
using testing::LoadedSong;
using testing::render;
using testing::SynthCall;

constexpr uint32_t kSongTempo = 371519; // microseconds per quarter note

// One note on every tick from 0 to `ticks`.
SongData everyTick(uint32_t ticks) {
    SongData song;
    song.ticksPerQuarter = 128;
    song.tempos = {{0, kSongTempo}};
    for (uint32_t t = 0; t <= ticks; ++t) {
        song.channels[0].notes.push_back({t, 60, static_cast<uint8_t>(t % 2 ? 0 : 100)});
    }
    return song;
}

std::vector<uint64_t> eventFrames() {
    std::vector<uint64_t> frames;
    for (const SynthCall& call : fake.eventCalls()) {
        frames.push_back(call.frame);
    }
    return frames;
}

TEST(PlayerInit, PreparesTheEngineAndOpensTheOutputMuted) {
    SongData song;
    song.channels[0].notes = {{0, 60, 1}};
    song.globalSettings.assign(22, 0);
    song.patchBank.assign(86, 0);
    LoadedSong loaded(song, /*play=*/false);
    fake.clear();
    int window = 0;
    PlayerInit(loaded.image.data(), &window);
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[0].kind, SynthCall::Init);
    EXPECT_EQ(fake.calls[1].kind, SynthCall::Globals);
    EXPECT_EQ(fake.calls[2].kind, SynthCall::OpenAudio);
    EXPECT_EQ(fake.calls[2].pointer, reinterpret_cast<const uint8_t*>(&RenderCallback));
    EXPECT_EQ(fake.calls[2].count, 1u); // the window went through
    EXPECT_EQ(fake.calls[3].kind, SynthCall::Volume);
    EXPECT_EQ(fake.calls[3].volume, 1.0f);

    // Muted and not playing: silence, and the engine is not touched.
    const auto out = render(100);
    EXPECT_EQ(out, std::vector<float>(200, 0.0f));
    EXPECT_EQ(fake.calls.size(), 4u);
}

TEST(PlayerInit, FailedOutputStillLeavesAPlayableSong) {
    SongData song;
    song.channels[0].notes = {{0, 60, 1}};
    fake.openSucceeds = false;
    LoadedSong loaded(song);
    fake.openSucceeds = true;
    render(10);
    EXPECT_EQ(fake.eventCalls().size(), 1u);
}

TEST(RenderCallback, WorkedExampleIntervalsOf127Then128) {
    LoadedSong loaded(everyTick(20));
    render(3000);
    const auto frames = eventFrames();
    ASSERT_EQ(frames.size(), 21u);
    EXPECT_EQ(frames[0], 0u);
    EXPECT_EQ(frames[1], 127u);
    for (size_t i = 2; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i] - frames[i - 1], 128u) << i;
    }
}

// Over a long run with uneven gaps and a tempo change, each event lands on exactly
// floor(song time in frames): rendering never lags song time by a whole frame.
TEST(RenderCallback, EventsLandOnTheFloorOfExactSongTime) {
    std::mt19937 random(3);
    SongData song;
    song.ticksPerQuarter = 96;
    const uint32_t changeTick = 200000;
    const uint64_t tempoA = 371519, tempoB = 433333;
    song.tempos = {{0, static_cast<uint32_t>(tempoA)}, {changeTick, static_cast<uint32_t>(tempoB)}};
    uint32_t tick = 0;
    std::vector<uint32_t> ticks;
    while (tick < 400000) {
        ticks.push_back(tick);
        song.channels[5].notes.push_back({tick, 40, 0});
        tick += random() % 97;
    }
    LoadedSong loaded(song);
    // Exact song time of tick t, in frames, as a fraction over the tick divisor.
    const uint64_t divisor = 96 * 10000;
    auto exactFrame = [&](uint64_t t) {
        if (t <= changeTick) {
            return t * tempoA * 441 / divisor;
        }
        // The change tick itself falls on an event, so the carried remainder
        // continues across the tempo change.
        return (changeTick * tempoA * 441 + (t - changeTick) * tempoB * 441) / divisor;
    };
    while (sequencer.playing.load()) {
        render(4096);
    }
    std::vector<uint32_t> distinct = ticks;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    bool changeIsEvent = std::find(distinct.begin(), distinct.end(), changeTick) != distinct.end();
    if (!changeIsEvent) {
        // The tempo entry is an event tick of its own.
        distinct.insert(std::upper_bound(distinct.begin(), distinct.end(), changeTick), changeTick);
    }
    const auto frames = eventFrames();
    ASSERT_EQ(frames.size(), distinct.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i], exactFrame(distinct[i])) << "tick " << distinct[i];
    }
}

// Every tick divisor the song format allows, up to 429,496 ticks per quarter note,
// a divisor of 4,294,960,000 (above 2^31, where a carry that is added before it is
// compared would overflow 32 bits): each event lands on the floor of its exact
// song time, at fast and slow tempos alike.
TEST(RenderCallback, EventsLandOnExactSongTimeAtEveryTickDivisor) {
    struct Case {
        uint32_t ticksPerQuarter;
        uint32_t tempo; // microseconds per quarter note
    };
    const Case cases[] = {
        {96, kSongTempo},     {214748, kSongTempo}, {214749, kSongTempo},
        {429496, kSongTempo}, {429496, 9739154},    {429496, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticksPerQuarter) + " ticks, " + std::to_string(c.tempo) +
                     " us per quarter");
        SongData song;
        song.ticksPerQuarter = c.ticksPerQuarter;
        song.tempos = {{0, c.tempo}};
        std::vector<uint64_t> ticks;
        uint32_t tick = 0;
        for (uint32_t k = 0; k < 500; ++k) {
            ticks.push_back(tick);
            song.channels[0].notes.push_back({tick, 60, static_cast<uint8_t>(k % 2 ? 0 : 90)});
            tick += c.ticksPerQuarter / 5 + 13 * (k % 7) + 1; // uneven: remainders vary
        }
        LoadedSong loaded(song);
        while (sequencer.playing.load()) {
            render(1 << 16);
        }
        const uint64_t divisor = static_cast<uint64_t>(c.ticksPerQuarter) * 10000;
        const auto frames = eventFrames();
        ASSERT_EQ(frames.size(), ticks.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i], ticks[i] * c.tempo * 441 / divisor) << "note " << i;
        }
    }
}

// The song's clock (format/song_decode.h), which tells a program the tick being
// heard, names the frame the render pump gives every event tick, and each frame's
// tick is the latest one at or before it: a first event late in the song, tempo
// changes on ticks of their own and on note ticks, slow and fast.
TEST(RenderCallback, TheSongClockNamesTheFrameOfEveryEventTick) {
    std::mt19937 random(9);
    SongData song;
    song.ticksPerQuarter = 480;
    song.tempos = {{1000, 600000}, {5000, 250000}, {7777, 1200000}, {20000, 333333}};
    std::vector<uint32_t> ticks = {1000, 5000, 7777, 20000};
    for (uint32_t tick = 1234; tick < 40000; tick += random() % 700) {
        song.channels[2].notes.push_back({tick, 50, 0});
        ticks.push_back(tick);
    }
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    LoadedSong loaded(song);
    while (sequencer.playing.load()) {
        render(4096);
    }
    const SongClock clock(song);
    const auto frames = eventFrames();
    ASSERT_EQ(frames.size(), ticks.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(clock.frameOfTick(ticks[i]), frames[i]) << "tick " << ticks[i];
    }
    for (uint64_t frame = 0; frame < frames.back() + 1000; frame += 1 + random() % 300) {
        const uint32_t tick = clock.tickAtFrame(frame);
        ASSERT_LE(clock.frameOfTick(tick), frame);
        ASSERT_GT(clock.frameOfTick(tick + 1), frame) << "frame " << frame;
    }
}

// The same song rendered in pieces of any size gives the same calls at the same
// frames and the same audio.
TEST(RenderCallback, SplittingRequestsChangesNothing) {
    const SongData song = everyTick(300);
    auto run = [&](auto nextChunk) {
        LoadedSong loaded(song);
        std::vector<float> audio;
        uint32_t total = 0;
        while (total < 40000) {
            const uint32_t n = std::min<uint32_t>(nextChunk(), 40000 - total);
            const auto piece = render(n);
            audio.insert(audio.end(), piece.begin(), piece.end());
            total += n;
        }
        return std::make_pair(audio, testing::recordedMessages());
    };
    const auto reference = run([] { return 40000u; });
    for (uint32_t chunk : {1u, 7u, 127u, 128u, 129u, 4096u}) {
        const auto result = run([chunk] { return chunk; });
        EXPECT_EQ(result.first, reference.first) << chunk;
        EXPECT_EQ(result.second, reference.second) << chunk;
    }
    std::mt19937 random(11);
    const auto result = run([&] { return static_cast<uint32_t>(random() % 700); });
    EXPECT_EQ(result.first, reference.first);
    EXPECT_EQ(result.second, reference.second);
}

TEST(RenderCallback, ZeroFramesWhilePlayingDoesNothing) {
    LoadedSong loaded(everyTick(4));
    fake.clear();
    RenderCallback(nullptr, nullptr, 0);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(RenderCallback, RequestEndingOnAnEventDeliversItBeforeReturning) {
    LoadedSong loaded(everyTick(4));
    render(127);
    const auto frames = eventFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], 127u);
    EXPECT_EQ(fake.calls.back().kind, SynthCall::Events);
    render(1); // the next request begins with rendering
    EXPECT_EQ(fake.calls.back().kind, SynthCall::Render);
}

TEST(RenderCallback, TwoEntriesOnOneTickNeedNoFramesBetween) {
    SongData song;
    song.channels[0].notes = {{0, 60, 1}, {5, 60, 0}};
    song.channels[0].programs = {{0, 1}, {0, 2}};
    LoadedSong loaded(song);
    render(10);
    const auto frames = eventFrames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], 0u);
    EXPECT_EQ(frames[1], 0u);
}

TEST(RenderCallback, SongEndingMidRequestKeepsRenderingTheTails) {
    LoadedSong loaded(everyTick(2)); // last event at frame 255
    const auto out = render(1000);
    EXPECT_FALSE(sequencer.playing.load());
    EXPECT_EQ(player.framesToNextEvent, kNoEvent - (1000 - 255));
    EXPECT_EQ(fake.framesRendered, 1000u);
    EXPECT_EQ(out[2 * 999], testing::fakeLeft(999));
    render(500);
    EXPECT_EQ(fake.framesRendered, 1500u);
    EXPECT_EQ(fake.eventCalls().size(), 3u);
}

TEST(Transport, StopSilencesWithoutTouchingTheEngine) {
    LoadedSong loaded(everyTick(100));
    render(1000);
    PlayerStop();
    const size_t callsBefore = fake.calls.size();
    EXPECT_EQ(render(300), std::vector<float>(600, 0.0f));
    EXPECT_EQ(fake.calls.size(), callsBefore);
}

TEST(Transport, PlayAgainRestartsFromTheFirstTick) {
    LoadedSong loaded(everyTick(100));
    render(1000); // stops part-way into an event interval
    PlayerPlay();
    fake.clear();
    render(300);
    const auto frames = eventFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], 0u);
    EXPECT_EQ(frames[1], 127u); // the remainder starts empty again
    EXPECT_EQ(frames[2], 255u);
}

TEST(Transport, CloseClosesTheOutput) {
    fake.clear();
    PlayerClose();
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, SynthCall::CloseAudio);
}

} // namespace
} // namespace minnow

// The sequencer's merge of the song lists into per-tick event buffers.
#include "player/sequencer.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/player/song_fixture.h"

namespace minnow {
namespace {

using testing::fake;
using testing::LoadedSong;

// at() checks n against the number of recorded event calls, so a test that expects a call the
// sequencer never made fails there instead of reading past the end.
std::vector<uint8_t> bytesOfCall(size_t n) { return fake.eventCalls().at(n).bytes; }

TEST(Sequencer, ResetReinitialisesTheSynthesizerWithTheSongsBlocks) {
    SongData song;
    song.channels[0].notes = {{0, 60, 1}};
    song.globalSettings.assign(22, 1);
    song.patchBank.assign(90, 2);
    LoadedSong loaded(song);
    // LoadedSong clears the fake after PlayerInit, so these two calls come only from PlayerPlay's
    // reset: the synthesizer is initialised from the patch bank first, then given the global
    // settings.
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].kind, testing::SynthCall::Init);
    EXPECT_EQ(fake.calls[0].pointer, songDirectory.patchBank);
    EXPECT_EQ(fake.calls[0].count, 44100u);
    EXPECT_EQ(fake.calls[1].kind, testing::SynthCall::Globals);
    EXPECT_EQ(fake.calls[1].pointer, songDirectory.globalSettings);
    // With no tempo list the factor is 500000 times 441, the same product the later tests check
    // for their explicit tempos (400000 gives 400000 × 441).
    EXPECT_EQ(sequencer.tempoFactor, 220500000u);
    EXPECT_EQ(player.remainder, 0u);
}

TEST(Sequencer, EmptySongHandsOverOneEndByteAndStops) {
    LoadedSong loaded(SongData{});
    // An empty song has nothing to wait for, so the next tick is kNoTick from the start.
    EXPECT_EQ(sequencer.nextTick, kNoTick);
    EmitDueEvents();
    ASSERT_EQ(fake.eventCalls().size(), 1u);
    // Even with nothing due, the buffer handed over carries the 0xFD end byte, and that call also
    // clears playing; the second call adds nothing.
    EXPECT_EQ(bytesOfCall(0), std::vector<uint8_t>{0xFD});
    EXPECT_FALSE(sequencer.playing.load());
    EmitDueEvents();
    EXPECT_EQ(fake.eventCalls().size(), 1u);
}

TEST(Sequencer, OneTickInListOrderWithSharedStatusBytes) {
    SongData song;
    song.tempos = {{0, 400000}};
    ChannelTrack& first = song.channels[1];
    first.programs = {{0, 5}};
    first.controllers[0] = {{0, 11}};
    first.controllers[2] = {{0, 33}};
    first.pitchBends = {{0, 1, 64}};
    first.notes = {{0, 60, 100}, {0, 64, 101}, {0, 67, 102}};
    song.channels[3].notes = {{0, 40, 90}};
    LoadedSong loaded(song);

    EmitDueEvents();
    // Controller slot k goes out as controller number k + 1, so slots 0 and 2 appear as 1 and 3. A
    // status byte is written only when it differs from the one before, and the channel number
    // changes the status.
    const std::vector<uint8_t> expected = {
        0xC1, 5,                 // program
        0xB1, 1, 11, 3, 33,      // controllers 1 and 3 under one status byte
        0xE1, 1, 64,             // pitch bend
        0x91, 60, 100, 64, 101, 67, 102, // the chord under one status byte
        0x93, 40, 90,            // the next channel keeps its own number
        0xFD};
    EXPECT_EQ(bytesOfCall(0), expected);
    EXPECT_EQ(sequencer.tempoFactor, 400000u * 441u);
    EXPECT_FALSE(sequencer.playing.load()); // nothing left
}

TEST(Sequencer, SingleStepListsGiveOneEntryPerCall) {
    SongData song;
    song.channels[0].notes = {{0, 60, 100}, {10, 60, 0}};
    song.channels[0].programs = {{0, 1}, {0, 2}};
    song.channels[0].controllers[6] = {{0, 100}, {0, 90}};
    song.tempos = {{0, 300000}, {0, 600000}};
    LoadedSong loaded(song);

    EmitDueEvents();
    // Programs, controllers and tempos give one entry per call even when two share a tick, while
    // every note due on the tick goes out together.
    EXPECT_EQ(bytesOfCall(0), (std::vector<uint8_t>{0xC0, 1, 0xB0, 7, 100, 0x90, 60, 100, 0xFD}));
    EXPECT_EQ(sequencer.tempoFactor, 300000u * 441u);
    EXPECT_EQ(sequencer.nextTick, 0u); // the second entries stay due on the same tick

    EmitDueEvents();
    EXPECT_EQ(bytesOfCall(1), (std::vector<uint8_t>{0xC0, 2, 0xB0, 7, 90, 0xFD}));
    // The second call replays tick 0 rather than advancing, because the second program, controller
    // and tempo entries were still due there.
    EXPECT_EQ(sequencer.currentTick, 0u);
    EXPECT_EQ(sequencer.tempoFactor, 600000u * 441u);
    EXPECT_EQ(sequencer.nextTick, 10u);

    EmitDueEvents();
    // A velocity of 0 goes out as an ordinary 0x90 message; the sequencer does not turn it into a
    // note-off status.
    EXPECT_EQ(bytesOfCall(2), (std::vector<uint8_t>{0x90, 60, 0, 0xFD}));
    EXPECT_FALSE(sequencer.playing.load());
}

TEST(Sequencer, PitchBendWithoutProgramsStartsOnItsTick) {
    SongData song;
    song.channels[4].notes = {{0, 50, 1}};
    song.channels[4].pitchBends = {{7, 0, 80}, {9, 0, 81}};
    LoadedSong loaded(song);
    EmitDueEvents();
    // The note on tick 0 goes out alone, and the wait then moves straight to the first pitch
    // bend's tick, although the channel has no program list.
    EXPECT_EQ(sequencer.nextTick, 7u);
    EmitDueEvents();
    EXPECT_EQ(bytesOfCall(1), (std::vector<uint8_t>{0xE4, 0, 80, 0xFD}));
    EmitDueEvents();
    EXPECT_EQ(bytesOfCall(2), (std::vector<uint8_t>{0xE4, 0, 81, 0xFD}));
}

TEST(Sequencer, ATickWithMoreNotesThanFitGoesOutInSeveralFullBuffers) {
    SongData song;
    const int notes = 3000; // 6,001 bytes under one status byte: two buffers
    for (int i = 0; i < notes; ++i) {
        // Velocities stay in 1..127, and pitches and velocities follow different cycles, so each
        // decoded message can be checked against its index.
        song.channels[9].notes.push_back({0, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(1 + i % 127)});
    }
    // This later note must be left for its own tick by the single EmitDueEvents call, so the
    // decoded messages are exactly the 3000 notes of tick 0.
    song.channels[9].notes.push_back({1, 0, 0});
    LoadedSong loaded(song);
    EmitDueEvents();

    const auto calls = fake.eventCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_LE(call.bytes.size(), kEventBufferSize);
        // Running status does not cross buffers, so the second buffer repeats 0x99 before its
        // first note.
        EXPECT_EQ(call.bytes.front(), 0x99); // every buffer starts with its status
        EXPECT_EQ(call.bytes.back(), 0xFD);
    }
    const auto messages = testing::recordedMessages();
    // Decoding both buffers in order gives back every note once, in list order, with none lost at
    // the split.
    ASSERT_EQ(messages.size(), static_cast<size_t>(notes));
    for (int i = 0; i < notes; ++i) {
        EXPECT_EQ(messages[i].data[0], i % 128);
        EXPECT_EQ(messages[i].data[1], 1 + i % 127);
    }
}

// Every event written into a song comes back out of the sequencer on its tick,
// with its value, in the order of the lists.
TEST(Sequencer, ReproducesEveryEventOfARandomSong) {
    // A fixed seed makes the random song, and any failure, the same on every run.
    std::mt19937 random(7);
    SongData song;
    struct Expected {
        uint32_t tick;
        uint8_t status, a, b;
    };
    std::vector<Expected> expected;
    // Only every third channel gets events, so the channels between them test that empty channels
    // are skipped.
    for (int ch = 0; ch < kChannels; ch += 3) {
        ChannelTrack& track = song.channels[ch];
        uint32_t tick = 0;
        for (int i = 0; i < 300; ++i) {
            // One step in three adds nothing, so many notes share a tick and a tick's notes can
            // fill a buffer.
            tick += random() % 3 == 0 ? 0 : random() % 500;
            const auto pitch = static_cast<uint8_t>(random() % 128);
            const auto velocity = static_cast<uint8_t>(random() % 128);
            track.notes.push_back({tick, pitch, velocity});
        }
        tick = 0;
        for (int i = 0; i < 40; ++i) {
            tick += 1 + random() % 3000;
            // The offset is fixed for each slot and the tick rises on every step, so each slot's
            // list stays strictly ascending and never holds two entries on one tick.
            track.controllers[i % 7].push_back({tick + static_cast<uint32_t>(i % 7) * 7,
                                                static_cast<uint8_t>(random() % 128)});
        }
    }
    // Expected order of one tick: channels ascending; per channel controllers 1-7, notes.
    std::vector<uint32_t> ticks;
    for (const auto& track : song.channels) {
        for (const auto& n : track.notes) {
            ticks.push_back(n.tick);
        }
        for (const auto& list : track.controllers) {
            for (const auto& c : list) {
                ticks.push_back(c.tick);
            }
        }
    }
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    // The song has no programs, pitch bends or tempos, so the expected order per tick is ascending
    // channels, controller slots 1 to 7, then notes.
    for (uint32_t tick : ticks) {
        for (int ch = 0; ch < kChannels; ++ch) {
            const ChannelTrack& track = song.channels[ch];
            for (int k = 0; k < 7; ++k) {
                for (const auto& c : track.controllers[k]) {
                    if (c.tick == tick) {
                        expected.push_back({tick, static_cast<uint8_t>(0xB0 + ch),
                                            static_cast<uint8_t>(k + 1), c.value});
                    }
                }
            }
            for (const auto& n : track.notes) {
                if (n.tick == tick) {
                    expected.push_back({tick, static_cast<uint8_t>(0x90 + ch), n.pitch, n.velocity});
                }
            }
        }
    }

    LoadedSong loaded(song);
    std::vector<Expected> actual;
    while (sequencer.playing.load()) {
        // Only the calls added by this EmitDueEvents are decoded, and each one is credited to the
        // tick the sequencer reports after it.
        const size_t before = fake.eventCalls().size();
        EmitDueEvents();
        const auto calls = fake.eventCalls();
        for (size_t c = before; c < calls.size(); ++c) {
            uint8_t status = 0;
            // Every message in this song is a note or a controller and has two data bytes, so a
            // status byte is read only when the high bit is set, and the index then moves on by
            // two.
            for (size_t i = 0; calls[c].bytes[i] != 0xFD;) {
                if (calls[c].bytes[i] & 0x80) {
                    status = calls[c].bytes[i++];
                }
                actual.push_back({sequencer.currentTick, status, calls[c].bytes[i], calls[c].bytes[i + 1]});
                i += 2;
            }
        }
    }
    // The sizes are compared first so that the element loop never indexes past the shorter list;
    // each failure names its index.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].tick, expected[i].tick) << i;
        EXPECT_EQ(actual[i].status, expected[i].status) << i;
        EXPECT_EQ(actual[i].a, expected[i].a) << i;
        EXPECT_EQ(actual[i].b, expected[i].b) << i;
    }
}

} // namespace
} // namespace minnow

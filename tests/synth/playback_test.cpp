// The player driving the real synthesizer: event timing against the blocks, any
// request size giving the same audio, and reproducible renders.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "format/song_writer.h"
#include "player/player.h"
#include "player/sequencer.h"
#include "synth/units/seed.h"
#include "tests/synth/synth_fixture.h"

namespace minnow {
namespace {

using testing::quietGlobals;
using testing::sinePatch;

// In the event-frame formula below this makes tick 1 land on frame 127, tick 2 on frame 255 and
// tick 3 on frame 383.
constexpr uint32_t kTempo = 371519;

// Three programs, two channels, a mid-song program change, a controller sweep, reverb and echo, so
// that a lot of state is carried from one request to the next.
SongData richSong() {
    SongData song;
    song.ticksPerQuarter = 128;
    song.tempos = {{0, kTempo}};
    std::vector<PatchData> patches = {sinePatch(4), sinePatch(2), sinePatch(8)};
    patches[1].voice[kOscillator1] = 1; // TriSaw
    patches[1].voice[kFilter1] = 1;      // low pass swept by controller 1
    patches[1].voice[kFilter1 + 1] = 40;
    patches[1].modulations = {{1, 127, kFilter1 + 1}};
    patches[2].voice[kOscillator1] = 4; // noise
    patches[2].channel[kReverbSend] = 90;
    song.patchBank = WritePatchBank(patches);
    auto globals = quietGlobals();
    globals[3] = 100; // reverb input
    globals[4] = 90;  // echo
    globals[6] = 20;
    globals[7] = 21;
    song.globalSettings = globals;

    ChannelTrack& lead = song.channels[0];
    lead.programs = {{0, 0}, {700, 2}}; // a program change mid-song
    // Eight notes, 100 ticks apart, each released 60 ticks after it starts.
    for (uint32_t i = 0; i < 8; ++i) {
        lead.notes.push_back({i * 100, static_cast<uint8_t>(60 + i), 100});
        lead.notes.push_back({i * 100 + 60, static_cast<uint8_t>(60 + i), 0});
    }
    ChannelTrack& chords = song.channels[1];
    chords.programs = {{0, 1}};
    for (uint8_t pitch : {48, 52, 55}) { // a chord
        chords.notes.push_back({50, pitch, 90});
        chords.notes.push_back({600, pitch, 0});
    }
    // Values run from 0 at tick 0 to 592 * 127 / 600 = 125 at tick 592, so the sweep never reaches
    // 127.
    for (uint32_t t = 0; t < 600; t += 16) { // a controller sweep
        chords.controllers[0].push_back({t, static_cast<uint8_t>(t * 127 / 600)});
    }
    return song;
}

// Plays a song image through the render pump in requests of `chunk` frames.
std::vector<float> play(const std::vector<uint8_t>& image, uint32_t frames, uint32_t chunk,
                        uint32_t seed = 1) {
    // Seeded before PlayerInit, so that the same seed gives the same noise on each call.
    useFixedSeeds(seed);
    PlayerInit(image.data(), nullptr);
    PlayerPlay();
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (uint32_t at = 0; at < frames; at += chunk) {
        // The last request is cut to what remains: with 120000 frames and chunk 4096 it is 120000
        // - 29 * 4096 = 1216 frames.
        RenderCallback(nullptr, out.data() + 2 * static_cast<size_t>(at), std::min(chunk, frames - at));
    }
    // Stopped and closed so that the next call starts from a fresh player.
    PlayerStop();
    PlayerClose();
    return out;
}

TEST(Playback, ANoteIsFirstHeardAtTheFirstBlockAfterItsEvent) {
    for (uint32_t tick : {0u, 1u, 2u, 3u, 5u, 8u, 13u}) {
        SongData song;
        song.ticksPerQuarter = 128;
        song.tempos = {{0, kTempo}};
        song.patchBank = WritePatchBank({sinePatch()});
        song.globalSettings = quietGlobals();
        song.channels[0].notes = {{tick, 69, 100}, {tick + 40, 69, 0}};
        const auto image = WriteSongImage(song);
        const auto out = play(image, 8000, 256);

        // Event frame of the tick: 127 frames for the first tick, 128 after.
        const uint64_t eventFrame = static_cast<uint64_t>(tick) * kTempo * 441 / 1280000;
        // Rounded up to a multiple of 128 frames: tick 1 gives frame 127 and boundary 128, tick 3
        // gives 383 and 384, and tick 0 gives boundary 0, so nothing needs to be silent.
        const uint64_t boundary = (eventFrame + 127) / 128 * 128;
        // Samples are interleaved stereo, so 2 * boundary samples cover every frame before the
        // boundary.
        for (uint64_t i = 0; i < 2 * boundary; ++i) {
            ASSERT_EQ(out[i], 0.0f) << "tick " << tick << " sample " << i;
        }
        EXPECT_NE(out[2 * (boundary + 1)], 0.0f) << "tick " << tick;
    }
}

TEST(Playback, AnyRequestSizeGivesTheSameAudio) {
    const auto image = WriteSongImage(richSong());
    const uint32_t frames = 120000;
    // The reference is rendered in one request; the chunks below are smaller than, equal to, and
    // not a multiple of the 128-frame block.
    const auto reference = play(image, frames, frames);
    bool sounded = false;
    for (float s : reference) {
        ASSERT_TRUE(std::isfinite(s));
        sounded = sounded || s != 0.0f;
    }
    EXPECT_TRUE(sounded);
    for (uint32_t chunk : {1u, 50u, 128u, 4096u}) {
        // Vector equality compares every sample exactly, not within a tolerance.
        EXPECT_EQ(play(image, frames, chunk), reference) << chunk;
    }
}

TEST(Playback, SameSeedSameBitsOtherSeedOtherNoise) {
    const auto image = WriteSongImage(richSong());
    const auto a = play(image, 120000, 1000, 42);
    EXPECT_EQ(play(image, 120000, 1000, 42), a);
    // This difference can only come from the noise patch, which the lead channel switches to at
    // tick 700.
    EXPECT_NE(play(image, 120000, 1000, 43), a); // the noise program differs
}

} // namespace
} // namespace minnow

// The song's clock in bars and beats, worked out by hand for the signatures and
// changes a song can hold. (Frames against ticks are checked against the render
// pump itself, in tests/player.)
#include "format/song_decode.h"

#include <gtest/gtest.h>

namespace minnow {
namespace {

struct At {
    uint32_t tick;
    uint32_t bar;
    uint32_t beat;
};

TEST(SongClock, BarsAndBeatsFollowTheTimeSignatures) {
    struct Case {
        const char* name;
        std::vector<TempoEvent> tempos;
        std::vector<At> expected;
    };
    // 96 ticks per quarter note throughout.
    const Case cases[] = {
        {"4/4 from the start", {{0, 500000, 4, 4, 8}},
         {{0, 1, 1}, {95, 1, 1}, {96, 1, 2}, {383, 1, 4}, {384, 2, 1}, {96 * 4 * 100, 101, 1}}},
        {"no tempo list at all: 4/4", {}, {{0, 1, 1}, {200, 1, 3}, {384, 2, 1}}},
        {"6/8: beats of an eighth", {{0, 500000, 6, 8, 8}},
         {{47, 1, 1}, {48, 1, 2}, {287, 1, 6}, {288, 2, 1}}},
        {"2/2: beats of a half", {{0, 500000, 2, 2, 8}}, {{191, 1, 1}, {192, 1, 2}, {384, 2, 1}}},
        {"4/4, then 3/4 on the second beat of bar 2: a new bar there",
         {{0, 500000, 4, 4, 8}, {480, 500000, 3, 4, 8}},
         {{479, 2, 1}, {480, 3, 1}, {576, 3, 2}, {767, 3, 3}, {768, 4, 1}}},
        {"a tempo change alone keeps the bar going",
         {{0, 500000, 3, 4, 8}, {100, 250000, 3, 4, 8}},
         {{99, 1, 2}, {100, 1, 2}, {288, 2, 1}}},
        {"7/8 from the third beat of bar 1: a new bar there",
         {{0, 500000, 4, 4, 8}, {192, 500000, 7, 8, 8}},
         {{191, 1, 2}, {192, 2, 1}, {192 + 48 * 7, 3, 1}}},
        {"parts of zero read as 4/4", {{0, 500000, 0, 0, 0}}, {{96, 1, 2}, {384, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongData song;
        song.ticksPerQuarter = 96;
        song.tempos = c.tempos;
        song.channels[0].notes = {{0, 60, 100}};
        const SongClock clock(song);
        for (const At& at : c.expected) {
            const SongClock::BarBeat got = clock.barBeatAtTick(at.tick);
            EXPECT_EQ(got.bar, at.bar) << "tick " << at.tick;
            EXPECT_EQ(got.beat, at.beat) << "tick " << at.tick;
        }
    }
}

} // namespace
} // namespace minnow

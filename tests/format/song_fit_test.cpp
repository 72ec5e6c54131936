// Songs restated in the format's own terms: a song that fits comes back as it was;
// one with long gaps or slow tempos comes back within the format, as long in
// frames as it was, with its own events unchanged but for their ticks, and what was
// added changing nothing the player does.
#include "format/song_decode.h"
#include "format/song_fit.h"
#include "format/song_validate.h"
#include "player/timing.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace minnow {
namespace {

// Every list's entries, each as its tick and values, for comparing songs.
std::vector<std::vector<uint64_t>> entries(const SongData& song) {
    std::vector<std::vector<uint64_t>> out;
    for (const TempoEvent& t : song.tempos) {
        out.push_back({0, t.tick, t.microsPerQuarter, t.numerator, t.denominator, t.third});
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelTrack& track = song.channels[ch];
        const uint64_t c = static_cast<uint64_t>(ch) << 8;
        for (const NoteEvent& n : track.notes) {
            out.push_back({c + 1, n.tick, n.pitch, n.velocity});
        }
        for (const ProgramEvent& p : track.programs) {
            out.push_back({c + 2, p.tick, p.program});
        }
        for (const PitchBendEvent& b : track.pitchBends) {
            out.push_back({c + 3, b.tick, b.first, b.second});
        }
        for (int k = 0; k < kControllerLists; ++k) {
            for (const ControllerEvent& e : track.controllers[k]) {
                out.push_back({c + 4 + static_cast<uint64_t>(k), e.tick, e.value});
            }
        }
    }
    return out;
}

SongData busySong() {
    SongData song;
    song.ticksPerQuarter = 480;
    song.tempos = {{0, 400000, 3, 4, 8}, {960, 600000}};
    ChannelTrack& a = song.channels[2];
    a.notes = {{0, 60, 100},  {480, 60, 0},  {480, 62, 90},  {960, 62, 0},
               {960, 64, 80}, {1200, 64, 0}, {1500, 65, 90}, {1800, 65, 0}};
    a.programs = {{0, 1}, {700, 2}};
    a.pitchBends = {{10, 1, 64}};
    a.controllers[0] = {{0, 40}, {900, 50}};
    a.controllers[6] = {{0, 100}};
    song.channels[9].notes = {{240, 36, 120}, {480, 36, 0}};
    return song;
}

TEST(FitSongToFormat, ASongThatFitsComesBackAsItWas) {
    SongData song = busySong();
    EXPECT_EQ(entries(FitSongToFormat(song)), entries(song));
    // Lists out of order come back sorted, events on one tick in their order.
    std::reverse(song.channels[2].notes.begin(), song.channels[2].notes.end());
    const SongData fitted = FitSongToFormat(song);
    ASSERT_EQ(fitted.channels[2].notes.size(), busySong().channels[2].notes.size());
    EXPECT_EQ(fitted.channels[2].notes[1].tick, 480u);
    EXPECT_EQ(fitted.channels[2].notes[1].pitch, 62); // reversed, so 62 came first
    EXPECT_EQ(fitted.channels[2].notes[2].pitch, 60);
}

// What the player counts a song by: its frames from the first event to the last,
// and the notes it starts. The restated song, read back from its image, keeps
// both, and its image passes the checks of images from outside.
TEST(FitSongToFormat, RestatedSongsFitAndKeepTheirLength) {
    struct Case {
        const char* name;
        void (*change)(SongData&);
        size_t added; // entries the restating adds at the least
    };
    const std::vector<Case> cases = {
        {"rest of five minutes at 30,000 ticks per quarter",
         [](SongData& s) {
             s.ticksPerQuarter = 30000;
             s.channels[9].notes = {
                 {0, 36, 100}, {30000, 36, 0}, {18030000, 38, 100}, {18060000, 38, 0}};
         },
         1},
        {"gaps in every list",
         [](SongData& s) {
             ChannelTrack& a = s.channels[2];
             a.notes.push_back({50000000, 70, 100});
             a.notes.push_back({50000100, 70, 0});
             a.programs.push_back({40000000, 3});
             a.pitchBends.push_back({40000000, 0, 0});
             a.controllers[0].push_back({40000000, 1});
             a.controllers[6].push_back({40000000, 2});
             s.tempos.push_back({40000000, 500000});
         },
         6},
        {"first event far from tick 0",
         [](SongData& s) {
             for (auto& list : {&s.channels[2].notes, &s.channels[9].notes}) {
                 for (NoteEvent& n : *list) {
                     n.tick += 30000000;
                 }
             }
             for (ProgramEvent& p : s.channels[2].programs) {
                 p.tick += 30000000;
             }
             for (ControllerEvent& c : s.channels[2].controllers[0]) {
                 c.tick += 30000000;
             }
             s.channels[2].controllers[6][0].tick += 30000000;
             s.channels[2].pitchBends[0].tick += 30000000;
             for (TempoEvent& t : s.tempos) {
                 t.tick += 30000000;
             }
         },
         0},
        {"slow even tempo", [](SongData& s) { s.tempos[1].microsPerQuarter = 16777214; }, 0},
        {"slow odd tempo", [](SongData& s) { s.tempos[1].microsPerQuarter = 16777215; }, 1},
        {"slow from the start", [](SongData& s) { s.tempos[0].microsPerQuarter = 12345679; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongData song = busySong();
        c.change(song);
        const std::vector<uint8_t> image = WriteSongImage(song);
        SongImageError error;
        ASSERT_TRUE(ValidateSongImage(image.data(), image.size(), error)) << error.message();
        const SongData back = DecodeSongImage(image.data(), image.size()).song;
        EXPECT_EQ(SongFrames(back), SongFrames(song));
        EXPECT_GE(entries(back).size(), entries(song).size() + c.added);
        auto started = [](const SongData& s) {
            std::vector<std::pair<int, int>> notes;
            for (int ch = 0; ch < kChannels; ++ch) {
                for (const NoteEvent& n : s.channels[ch].notes) {
                    if (n.velocity != 0) {
                        notes.emplace_back(ch, n.pitch);
                    }
                }
            }
            return notes;
        };
        EXPECT_EQ(started(back), started(song));
    }
}

// The frame on which the player handles a tick: from the first event on, each
// stretch of ticks at the tempo in force (the last entry on a tick rules), summed
// and divided once, as the render pump carries its fractions.
uint64_t frameOf(const SongData& song, uint32_t tick) {
    std::vector<TempoEvent> tempos = song.tempos;
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    uint64_t factor = kDefaultTempoFactor;
    uint64_t sum = 0;
    uint32_t at = *FirstEventTick(song);
    for (const TempoEvent& t : tempos) {
        if (t.tick >= tick) {
            break;
        }
        if (t.tick > at) {
            sum += static_cast<uint64_t>(t.tick - at) * factor;
            at = t.tick;
        }
        factor = static_cast<uint64_t>(t.microsPerQuarter) * kFramesPer10Ms;
    }
    sum += static_cast<uint64_t>(tick - at) * factor;
    return sum / (static_cast<uint64_t>(song.ticksPerQuarter) * 10000u);
}

// Random songs with long rests and slow tempos, odd and even, on several stretches:
// read back from their images, every note starts on the frame it started on.
TEST(FitSongToFormat, EveryNoteStartsOnItsFrameInRandomSongs) {
    std::mt19937 random(23);
    const uint32_t tempos[] = {500000, 600001, 9739154, 9739155, 12345679, 16777214, 16777215};
    const uint32_t divisions[] = {96, 480, 30000};
    auto pick = [&random](uint32_t below) { return static_cast<uint32_t>(random() % below); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SongData song;
        song.ticksPerQuarter = divisions[pick(3)];
        const uint32_t start = pick(4) == 0 ? 20000000 + pick(1000) : pick(100);
        for (uint32_t n = pick(5), tick = start; n > 0;
             --n, tick += pick(3) * 20000000 + pick(500)) {
            song.tempos.push_back({tick, tempos[pick(7)]});
        }
        for (int ch : {0, 5, 9}) {
            uint32_t tick = start + pick(50);
            for (uint32_t n = 1 + pick(12); n > 0; --n) {
                const auto pitch = static_cast<uint8_t>(pick(128));
                song.channels[ch].notes.push_back(
                    {tick, pitch, static_cast<uint8_t>(1 + pick(127))});
                tick += pick(4) == 0 ? 17000000 + pick(30000000) : pick(700);
                song.channels[ch].notes.push_back({tick, pitch, 0});
                tick += pick(300);
            }
        }
        const std::vector<uint8_t> image = WriteSongImage(song);
        SongImageError error;
        ASSERT_TRUE(ValidateSongImage(image.data(), image.size(), error)) << error.message();
        const SongData back = DecodeSongImage(image.data(), image.size()).song;
        for (int ch = 0; ch < kChannels; ++ch) {
            auto starts = [ch](const SongData& s) {
                std::vector<std::pair<uint64_t, int>> out;
                for (const NoteEvent& n : s.channels[ch].notes) {
                    if (n.velocity != 0) {
                        out.emplace_back(frameOf(s, n.tick), n.pitch);
                    }
                }
                return out;
            };
            ASSERT_EQ(starts(back), starts(song)) << "channel " << ch;
        }
        EXPECT_EQ(SongFrames(back), SongFrames(song));
    }
}

} // namespace
} // namespace minnow

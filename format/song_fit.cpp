// Songs restated in the image format's own terms.
#include "format/song_fit.h"

#include "format/song_decode.h"
#include "format/song_image.h"
#include "player/timing.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace minnow {

namespace {

constexpr int kNotes = 128;

template <typename Event> void sortByTick(std::vector<Event>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
}

// Calls `visit` with every list of the song.
template <typename Visit> void forEachList(SongData& song, Visit visit) {
    visit(song.tempos);
    for (ChannelTrack& track : song.channels) {
        visit(track.notes);
        visit(track.programs);
        visit(track.pitchBends);
        for (auto& controller : track.controllers) {
            visit(controller);
        }
    }
}

void refuseReservedTicks(SongData& song) {
    forEachList(song, [](const auto& list) {
        for (const auto& e : list) {
            if (e.tick == kNoTick) {
                throw SongWriteError("tick " + std::to_string(kNoTick) +
                                     " is reserved: the player takes it for the end of a list");
            }
        }
    });
}

// The ticks on which the song has events, each once, in order.
std::vector<uint32_t> eventTicks(SongData& song) {
    std::vector<uint32_t> ticks;
    forEachList(song, [&ticks](const auto& list) {
        for (const auto& e : list) {
            ticks.push_back(e.tick);
        }
    });
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

// The tempo from one tick with tempo entries to the next: the last entry on its
// tick rules (the others are in force for no time at all).
struct Stretch {
    uint32_t start = 0;
    uint64_t end = 0; // the next stretch's start, or beyond every tick
    TempoEvent rule;
    uint64_t movedBy = 0; // how far the doubled stretches before it move its ticks on
    bool slow() const { return rule.microsPerQuarter > kMaxTempoWord; }
};

class SlowTempoMap {
  public:
    explicit SlowTempoMap(const std::vector<TempoEvent>& tempos) {
        for (const TempoEvent& t : tempos) {
            if (!stretches_.empty() && stretches_.back().start == t.tick) {
                stretches_.back().rule = t;
            } else {
                stretches_.push_back({t.tick, uint64_t{kNoTick} + 1, t, 0});
            }
        }
        uint64_t moved = 0;
        for (size_t i = 0; i < stretches_.size(); ++i) {
            Stretch& s = stretches_[i];
            if (i + 1 < stretches_.size()) {
                s.end = stretches_[i + 1].start;
            }
            s.movedBy = moved;
            if (s.slow()) {
                moved += s.end - s.start;
            }
        }
    }

    const std::vector<Stretch>& stretches() const { return stretches_; }

    // Where a tick lies once the slow stretches take twice their ticks.
    uint64_t operator()(uint32_t tick) const {
        const auto after =
            std::upper_bound(stretches_.begin(), stretches_.end(), tick,
                             [](uint32_t t, const Stretch& s) { return t < s.start; });
        if (after == stretches_.begin()) {
            return tick; // before the first tempo entry: the default tempo
        }
        const Stretch& s = *(after - 1);
        return tick + s.movedBy + (s.slow() ? tick - s.start : 0);
    }

  private:
    std::vector<Stretch> stretches_;
};

uint32_t checkedTick(uint64_t tick) {
    if (tick >= kNoTick) {
        throw SongWriteError("the tempos above " + std::to_string(kMaxTempoWord) +
                             " microseconds per quarter note are stored at twice the ticks, "
                             "and then the song runs past tick " +
                             std::to_string(kNoTick - 1));
    }
    return static_cast<uint32_t>(tick);
}

void halveSlowTempos(SongData& song) {
    if (std::none_of(song.tempos.begin(), song.tempos.end(),
                     [](const TempoEvent& t) { return t.microsPerQuarter > kMaxTempoWord; })) {
        return;
    }
    const SlowTempoMap map(song.tempos);
    const std::vector<uint32_t> ticks = eventTicks(song);
    std::vector<TempoEvent> tempos;
    for (TempoEvent t : song.tempos) {
        t.tick = checkedTick(map(t.tick));
        if (t.microsPerQuarter > kMaxTempoWord) {
            t.microsPerQuarter /= 2; // rounded down, and an odd tempo's first halves
        }
        tempos.push_back(t);
    }
    for (const Stretch& s : map.stretches()) {
        const uint32_t tempo = s.rule.microsPerQuarter;
        if (!s.slow() || tempo % 2 == 0) {
            continue;
        }
        // From each event of the stretch to the next: the first half of the doubled
        // ticks at the tempo rounded down, the second at the tempo rounded up.
        auto at = std::lower_bound(ticks.begin(), ticks.end(), s.start);
        for (; at + 1 < ticks.end() && *at < s.end; ++at) {
            const uint64_t from = map(*at);
            TempoEvent half = s.rule;
            if (*at != s.start) {
                half.tick = checkedTick(from);
                half.microsPerQuarter = tempo / 2;
                tempos.push_back(half);
            }
            half.tick = checkedTick(from + (*(at + 1) - *at));
            half.microsPerQuarter = tempo / 2 + 1;
            tempos.push_back(half);
        }
    }
    sortByTick(tempos);
    SongData mapped = song;
    forEachList(mapped, [&map](auto& list) {
        for (auto& e : list) {
            e.tick = checkedTick(map(e.tick));
        }
    });
    mapped.tempos = std::move(tempos);
    if (mapped.songLength) {
        mapped.songLength = checkedTick(map(*mapped.songLength));
    }
    song = std::move(mapped);
}

void startAtTickZero(SongData& song) {
    const std::optional<uint32_t> first = FirstEventTick(song);
    if (!first || *first <= kMaxTickDelta) {
        return;
    }
    forEachList(song, [&first](auto& list) {
        for (auto& e : list) {
            e.tick -= *first;
        }
    });
    if (song.songLength) {
        song.songLength = *song.songLength > *first ? *song.songLength - *first : 0;
    }
}

// Inserts entries made by `make(i, tick)` (which sees the list up to entry i, the
// next entry after the new one) wherever two entries, or the start of the song and
// the first entry, lie more than kMaxTickDelta apart.
template <typename Event, typename Make> void bridgeGaps(std::vector<Event>& list, Make make) {
    uint32_t previous = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        while (list[i].tick - previous > kMaxTickDelta) {
            previous += kMaxTickDelta;
            Event bridge = make(i, previous);
            bridge.tick = previous;
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), bridge);
            ++i;
        }
        previous = list[i].tick;
    }
}

// Controllers 1 to 7 of a channel as the player leaves them after every tick
// before `tick` (index 0 unused): on each tick, one program change and one entry
// of each controller list at a time, program first, and a program change sets
// controllers 1 to 6 to 0.
std::array<uint8_t, kControllerLists + 1> controllersBefore(const ChannelTrack& track,
                                                            uint32_t tick) {
    std::array<uint8_t, kControllerLists + 1> value{};
    value[kControllerLists] = 127;
    size_t program = 0;
    std::array<size_t, kControllerLists> next{};
    auto pending = [&](const auto& list, size_t at, uint32_t below) {
        return at < list.size() && list[at].tick < below;
    };
    for (;;) {
        uint32_t now = tick;
        if (pending(track.programs, program, now)) {
            now = track.programs[program].tick;
        }
        for (int k = 0; k < kControllerLists; ++k) {
            if (pending(track.controllers[k], next[k], now)) {
                now = track.controllers[k][next[k]].tick;
            }
        }
        if (now == tick) {
            return value;
        }
        for (bool more = true; more;) {
            more = false;
            if (pending(track.programs, program, now + 1)) {
                std::fill(value.begin() + 1, value.end() - 1, 0);
                ++program;
                more = true;
            }
            for (int k = 0; k < kControllerLists; ++k) {
                if (pending(track.controllers[k], next[k], now + 1)) {
                    value[k + 1] = track.controllers[k][next[k]++].value;
                    more = true;
                }
            }
        }
    }
}

template <typename Event> bool hasTick(const std::vector<Event>& list, uint32_t tick) {
    const auto at = std::lower_bound(list.begin(), list.end(), tick,
                                     [](const Event& e, uint32_t t) { return e.tick < t; });
    return at != list.end() && at->tick == tick;
}

void bridgeChannel(ChannelTrack& track, int channel) {
    // The program in force again. It sets controllers 1 to 6 to 0, so each that is
    // not 0 then gets its value back on the same tick, unless its own list has an
    // entry there anyway; the notes of a tick come after its controllers.
    bridgeGaps(track.programs, [&track](size_t i, uint32_t tick) {
        const auto before = controllersBefore(track, tick);
        for (int k = 0; k + 1 < kControllerLists; ++k) {
            std::vector<ControllerEvent>& list = track.controllers[k];
            if (before[k + 1] != 0 && !hasTick(list, tick)) {
                const auto at = std::upper_bound(
                    list.begin(), list.end(), tick,
                    [](uint32_t t, const ControllerEvent& e) { return t < e.tick; });
                list.insert(at, ControllerEvent{tick, before[k + 1]});
            }
        }
        return ProgramEvent{tick, i > 0 ? track.programs[i - 1].program : uint8_t{0}};
    });
    for (int k = 0; k < kControllerLists; ++k) {
        bridgeGaps(track.controllers[k], [&track, k](size_t, uint32_t tick) {
            const bool reset = k + 1 < kControllerLists && hasTick(track.programs, tick);
            return ControllerEvent{tick,
                                   reset ? uint8_t{0} : controllersBefore(track, tick)[k + 1]};
        });
    }
    bridgeGaps(track.pitchBends, [&track](size_t i, uint32_t) {
        return i > 0 ? track.pitchBends[i - 1] : PitchBendEvent{};
    });
    // A note-off releases the first voice of the channel that holds its pitch; one
    // of a pitch that no note-on has left sounding releases none. A pitch's count
    // goes up with each note-on and down with each note-off while above 0, so it is
    // never below the number of the channel's voices that hold the pitch.
    bridgeGaps(track.notes, [&track, channel](size_t i, uint32_t tick) {
        std::array<uint32_t, kNotes> held{};
        for (size_t n = 0; n < i; ++n) {
            const NoteEvent& e = track.notes[n];
            uint32_t& count = held[e.pitch & (kNotes - 1)];
            count = e.velocity != 0 ? count + 1 : (count > 0 ? count - 1 : 0);
        }
        const auto free = std::find(held.begin(), held.end(), 0u);
        if (free == held.end()) {
            throw SongWriteError("channel " + std::to_string(channel) +
                                 " notes: every pitch is held across the gap before tick " +
                                 std::to_string(track.notes[i].tick) +
                                 ", which is longer than 24 bits of ticks and needs a note-off "
                                 "of a pitch not held to bridge it");
        }
        return NoteEvent{tick, static_cast<uint8_t>(free - held.begin()), 0};
    });
}

} // namespace

SongData FitSongToFormat(const SongData& input) {
    SongData song = input;
    forEachList(song, [](auto& list) { sortByTick(list); });
    refuseReservedTicks(song);
    halveSlowTempos(song);
    startAtTickZero(song);
    bridgeGaps(song.tempos,
               [&song](size_t i, uint32_t) { return i > 0 ? song.tempos[i - 1] : TempoEvent{}; });
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!song.channels[ch].notes.empty()) {
            bridgeChannel(song.channels[ch], ch);
        }
    }
    return song;
}

} // namespace minnow

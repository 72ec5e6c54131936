// Song image decoding and timing.
#include "format/song_decode.h"

#include "player/timing.h"

#include <algorithm>

namespace minnow {

namespace {

// Calls make(tick, values) for each entry of a planar list, with its data planes
// decoded to running values.
template <typename Make> void decodeList(const EventList& list, int dataPlanes, Make make) {
    // Ticks and running values restart at zero for every list, so each list decodes on its own.
    uint32_t tick = 0;
    uint8_t running[2] = {0, 0};
    for (uint32_t i = 0; i < list.count; ++i) {
        tick += EntryDelta(list.data, list.count, i);
        for (int plane = 0; plane < dataPlanes; ++plane) {
            // Plane p of entry i sits at byte (3 + p) × count + i. For example, with count 5,
            // plane 1 of entry 2 is byte 22. Additions wrap modulo 256.
            running[plane] = static_cast<uint8_t>(
                running[plane] + list.data[static_cast<size_t>(3 + plane) * list.count + i]);
        }
        // `make` receives a pointer to `running`, which changes on the next entry, so the lambdas
        // copy the values out at once.
        make(tick, running);
    }
}

// Keeps the smallest tick seen across all calls. An empty event list leaves `first` unchanged, so
// it stays empty only if every list is empty.
template <typename Event>
void takeFirst(std::optional<uint32_t>& first, const std::vector<Event>& events) {
    for (const Event& e : events) {
        first = first ? std::min(*first, e.tick) : e.tick;
    }
}

} // namespace

DecodedSong DecodeSongImage(const uint8_t* image, size_t size) {
    SongDirectory dir;
    ParseSongImage(image, dir);
    DecodedSong decoded;
    SongData& song = decoded.song;
    song.ticksPerQuarter = dir.ticksPerQuarter;
    song.songLength = dir.songLength;

    const EventList& tempo = dir.tempo;
    uint32_t tick = 0;
    // Tempo entries hold absolute values rather than running ones. After the 3 × count delta bytes
    // come a plane of 4-byte microseconds per quarter, then single-byte planes at 7 × count, 8 ×
    // count and 9 × count.
    for (uint32_t i = 0; i < tempo.count; ++i) {
        tick += EntryDelta(tempo.data, tempo.count, i);
        TempoEvent t;
        t.tick = tick;
        t.microsPerQuarter = ReadWord(tempo.data + 3 * static_cast<size_t>(tempo.count) +
                                      4 * static_cast<size_t>(i));
        t.numerator = tempo.data[7 * static_cast<size_t>(tempo.count) + i];
        t.denominator = tempo.data[8 * static_cast<size_t>(tempo.count) + i];
        t.third = tempo.data[9 * static_cast<size_t>(tempo.count) + i];
        song.tempos.push_back(t);
    }

    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelLists& lists = dir.channels[ch];
        ChannelTrack& track = song.channels[ch];
        // A channel with no notes is skipped entirely, so its program, pitch bend and controller
        // lists are not decoded, even if they hold entries.
        if (lists.notes.count == 0) {
            continue;
        }
        decodeList(lists.notes, 2, [&](uint32_t t, const uint8_t* v) {
            track.notes.push_back({t, v[0], v[1]});
        });
        decodeList(lists.programs, 1, [&](uint32_t t, const uint8_t* v) {
            track.programs.push_back({t, v[0]});
        });
        decodeList(lists.pitchBends, 2, [&](uint32_t t, const uint8_t* v) {
            track.pitchBends.push_back({t, v[0], v[1]});
        });
        for (int k = 0; k < kControllerLists; ++k) {
            decodeList(lists.controllers[k], 1, [&](uint32_t t, const uint8_t* v) {
                track.controllers[k].push_back({t, v[0]});
            });
        }
    }

    // Each block's length comes from the size word just before it, so the copies include any bytes
    // beyond what the synthesizer reads.
    const uint32_t globalsSize = ReadWord(dir.globalSettings - 4);
    song.globalSettings.assign(dir.globalSettings, dir.globalSettings + globalsSize);
    const uint32_t bankSize = ReadWord(dir.patchBank - 4);
    song.patchBank.assign(dir.patchBank, dir.patchBank + bankSize);

    const size_t end = static_cast<size_t>(dir.patchBank - image) + bankSize;
    decoded.bytesAfterBank = size - end;
    // Trailing bytes count as a trailer only when they start with a size word equal to the bytes
    // that follow. For example, 10 bytes after the bank with a word of 6 give a 6-byte trailer.
    // Otherwise no trailer is kept, but bytesAfterBank still reports the count.
    if (decoded.bytesAfterBank >= 4 && ReadWord(image + end) == decoded.bytesAfterBank - 4) {
        song.trailer.emplace(image + end + 4, image + size);
    }
    return decoded;
}

std::optional<uint32_t> FirstEventTick(const SongData& song) {
    std::optional<uint32_t> first;
    takeFirst(first, song.tempos);
    for (const ChannelTrack& track : song.channels) {
        takeFirst(first, track.notes);
        takeFirst(first, track.programs);
        takeFirst(first, track.pitchBends);
        for (const auto& controller : track.controllers) {
            takeFirst(first, controller);
        }
    }
    return first;
}

uint64_t SongFrames(const SongData& song) {
    // A song with no events, or with 0 ticks per quarter, lasts 0 frames. Otherwise the length
    // runs from the first event to the frame of LastEventTick.
    if (!FirstEventTick(song) || song.ticksPerQuarter == 0) {
        return 0;
    }
    return SongClock(song).frameOfTick(LastEventTick(song));
}

// Every factor is below 2^32 and tick distances below 2^32, so each product and
// every sum of them up to a tick fits 64 bits.
SongClock::SongClock(const SongData& song)
    : ticksPerQuarter_(std::max<uint32_t>(song.ticksPerQuarter, 1)),
      divisor_(static_cast<uint64_t>(ticksPerQuarter_) * 10000u),
      origin_(FirstEventTick(song).value_or(0)) {
    // A stable sort keeps tempo events at the same tick in image order, so the last one at a tick
    // sets the tempo from there.
    std::vector<TempoEvent> tempos = song.tempos;
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    // The clock measures from the first event: frame 0 is `origin_`, and until a tempo event says
    // otherwise the default factor applies.
    Tempo current{origin_, kDefaultTempoFactor, 0};
    for (const TempoEvent& t : tempos) {
        // Frames are sum / divisor_, with the sum built from ticks × microseconds per quarter ×
        // kFramesPer10Ms. For example, at 480 ticks per quarter and 500000 µs per quarter, 480
        // ticks give 480 × 500000 × F / 4800000 = 50F frames, which is half a second.
        const uint64_t factor = static_cast<uint64_t>(t.microsPerQuarter) * kFramesPer10Ms;
        // Changes at or before the origin create no segment; they only set the factor the first
        // segment starts with.
        if (t.tick <= origin_) {
            current.factor = factor; // the last one at or before the first event holds there
            continue;
        }
        tempos_.push_back(current);
        // Each segment keeps the sum at its own start tick, so frameOfTick needs only one
        // segment's data.
        current = {t.tick, factor, current.sum + (t.tick - current.tick) * current.factor};
    }
    tempos_.push_back(current);

    // The signature starts as 4/4 from tick 0 in bar 1. Zero fields in an event also read as 4,
    // and an event repeating the current signature changes nothing.
    Signature signature{0, 4, 4, 1};
    for (const TempoEvent& t : tempos) {
        const uint32_t numerator = t.numerator != 0 ? t.numerator : 4;
        const uint32_t denominator = t.denominator != 0 ? t.denominator : 4;
        if (numerator == signature.numerator && denominator == signature.denominator) {
            continue;
        }
        // A change at the same tick as the current signature replaces it without closing a
        // segment.
        if (t.tick > signature.tick) {
            signatures_.push_back(signature);
            // Bars begun before the change count whole.
            const uint64_t beats = static_cast<uint64_t>(t.tick - signature.tick) * signature.denominator;
            const uint64_t perBar = 4ull * ticksPerQuarter_ * signature.numerator;
            // For example, at 480 ticks per quarter in 4/4, a change at tick 2400 gives 9600 /
            // 7680 rounded up = 2 bars. The new signature then starts at bar 3, because the
            // partial bar 2 counts whole.
            signature.firstBar += static_cast<uint32_t>((beats + perBar - 1) / perBar);
        }
        signature = {t.tick, numerator, denominator, signature.firstBar};
    }
    signatures_.push_back(signature);
}

uint64_t SongClock::frameOfTick(uint32_t tick) const {
    if (tick <= origin_) {
        return 0;
    }
    // The first segment starts at `origin_` and the tick here is past it, so `after - 1` is always
    // a valid segment: the last one starting at or before the tick.
    const auto after = std::upper_bound(tempos_.begin(), tempos_.end(), tick,
                                        [](uint32_t t, const Tempo& tempo) { return t < tempo.tick; });
    const Tempo& tempo = *(after - 1);
    return (tempo.sum + (tick - tempo.tick) * tempo.factor) / divisor_;
}

uint32_t SongClock::tickAtFrame(uint64_t frame) const {
    // The latest tick whose sum stays below (frame + 1) x divisor.
    const unsigned __int128 limit = (static_cast<unsigned __int128>(frame) + 1) * divisor_;
    // This finds the first segment whose start sum reaches the limit. The first segment's sum is 0
    // and the limit is positive, so `after - 1` is valid.
    const auto after = std::upper_bound(
        tempos_.begin(), tempos_.end(), limit,
        [](unsigned __int128 l, const Tempo& tempo) { return l <= tempo.sum; });
    const Tempo& tempo = *(after - 1);
    // `end` is the last tick the segment covers: one before the next segment starts, or 0xFFFFFFFF
    // for the last segment.
    const uint32_t end = after == tempos_.end() ? 0xFFFFFFFFu : after->tick - 1;
    // With a zero factor, time does not advance within the segment, so every tick up to `end`
    // falls in the frame.
    if (tempo.factor == 0) {
        return end;
    }
    // The largest k with sum + k × factor ≤ limit − 1. The result is capped at `end` so it stays
    // inside the segment.
    const unsigned __int128 steps = (limit - 1 - tempo.sum) / tempo.factor;
    return steps >= end - tempo.tick ? end : tempo.tick + static_cast<uint32_t>(steps);
}

SongClock::BarBeat SongClock::barBeatAtTick(uint32_t tick) const {
    const auto after = std::upper_bound(
        signatures_.begin(), signatures_.end(), tick,
        [](uint32_t t, const Signature& signature) { return t < signature.tick; });
    // The first signature starts at tick 0, so a matching signature exists for any tick.
    const Signature& s = *(after - 1);
    // Beats are counted in units of the signature's denominator. For example, 3/4 from tick 2400
    // at bar 3 with 480 ticks per quarter: tick 3840 gives 1440 × 4 / 1920 = 3 beats, which is bar
    // 4, beat 1.
    const uint64_t beats =
        static_cast<uint64_t>(tick - s.tick) * s.denominator / (4ull * ticksPerQuarter_);
    return {static_cast<uint32_t>(s.firstBar + beats / s.numerator),
            static_cast<uint32_t>(beats % s.numerator + 1)};
}

} // namespace minnow

// Song image decoding and timing.
#include "format/song_decode.h"

#include "player/timing.h"

#include <algorithm>

namespace minnow {

namespace {

// Calls make(tick, values) for each entry of a planar list, with its data planes
// decoded to running values.
template <typename Make> void decodeList(const EventList& list, int dataPlanes, Make make) {
    uint32_t tick = 0;
    uint8_t running[2] = {0, 0};
    for (uint32_t i = 0; i < list.count; ++i) {
        tick += EntryDelta(list.data, list.count, i);
        for (int plane = 0; plane < dataPlanes; ++plane) {
            running[plane] = static_cast<uint8_t>(
                running[plane] + list.data[static_cast<size_t>(3 + plane) * list.count + i]);
        }
        make(tick, running);
    }
}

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

    const uint32_t globalsSize = ReadWord(dir.globalSettings - 4);
    song.globalSettings.assign(dir.globalSettings, dir.globalSettings + globalsSize);
    const uint32_t bankSize = ReadWord(dir.patchBank - 4);
    song.patchBank.assign(dir.patchBank, dir.patchBank + bankSize);

    const size_t end = static_cast<size_t>(dir.patchBank - image) + bankSize;
    decoded.bytesAfterBank = size - end;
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
    const std::optional<uint32_t> first = FirstEventTick(song);
    if (!first || song.ticksPerQuarter == 0) {
        return 0;
    }
    const uint32_t last = LastEventTick(song);
    std::vector<TempoEvent> tempos = song.tempos;
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    // Every factor is below 2^32 and the ticks sum to less than 2^32, so the sum of
    // products fits 64 bits.
    uint64_t factor = kDefaultTempoFactor;
    uint64_t sum = 0;
    uint32_t at = *first;
    for (const TempoEvent& t : tempos) {
        if (t.tick >= last) {
            break;
        }
        if (t.tick > at) {
            sum += static_cast<uint64_t>(t.tick - at) * factor;
            at = t.tick;
        }
        factor = static_cast<uint64_t>(t.microsPerQuarter) * kFramesPer10Ms;
    }
    sum += static_cast<uint64_t>(last - at) * factor;
    return sum / (static_cast<uint64_t>(song.ticksPerQuarter) * 10000u);
}

} // namespace minnow

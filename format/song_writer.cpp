// Song image encoder.
#include "format/song_writer.h"

#include "format/song_fit.h"
#include "player/timing.h"

#include <algorithm>
#include <string>

namespace minnow {

namespace {

// Little-endian, low byte first: 0x01020304 is written as 04 03 02 01.
void putWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Sorts events by tick, keeping the order of events on one tick.
template <typename Event> std::vector<Event> byTick(const std::vector<Event>& events) {
    // Sorts a copy, leaving the caller's song untouched. stable_sort keeps events on one tick in
    // their given order.
    std::vector<Event> sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return sorted;
}

// Writes the three time-delta planes of a list.
template <typename Event>
void putDeltas(std::vector<uint8_t>& out, const std::vector<Event>& events, const std::string& name) {
    std::vector<uint32_t> deltas;
    uint32_t previous = 0;
    for (const Event& e : events) {
        // The events are sorted, so e.tick is at least previous and the difference cannot wrap.
        // The first delta is measured from tick 0.
        const uint32_t delta = e.tick - previous;
        if (delta > kMaxTickDelta) { // FitSongToFormat bridged every longer gap
            throw SongWriteError(name + ": the gap of " + std::to_string(delta) +
                                 " ticks before tick " + std::to_string(e.tick) +
                                 " does not fit in 24 bits");
        }
        if (e.tick == kNoTick) {
            throw SongWriteError(name + ": tick " + std::to_string(e.tick) + " is reserved");
        }
        deltas.push_back(delta);
        previous = e.tick;
    }
    // Writes all low bytes, then all middle bytes, then all high bytes: deltas 5 and 300 give
    // planes 5 44, then 0 1, then 0 0.
    for (int plane = 0; plane < 3; ++plane) {
        for (uint32_t delta : deltas) {
            out.push_back(static_cast<uint8_t>(delta >> (8 * plane)));
        }
    }
}

// Writes one data plane as differences of consecutive values, modulo 256.
template <typename Event, typename Get>
void putValues(std::vector<uint8_t>& out, const std::vector<Event>& events, Get get,
               const std::string& name) {
    uint8_t previous = 0;
    for (const Event& e : events) {
        const uint8_t value = get(e);
        // Rejected before storing, so the running sum the validator decodes stays in 0..127 for
        // every entry.
        if (value > 127) {
            throw SongWriteError(name + ": value " + std::to_string(value) + " at tick " +
                                 std::to_string(e.tick) + " is outside 0..127");
        }
        // The first value is stored less 0 and the rest as wrapped differences: pitches 10 then 5
        // are stored as 10 and 251.
        out.push_back(static_cast<uint8_t>(value - previous));
        previous = value;
    }
}

template <typename Event> uint32_t lastTick(const std::vector<Event>& events) {
    // Starting at 0 makes an empty list report 0, and so an empty song reports 0.
    uint32_t last = 0;
    for (const Event& e : events) {
        last = std::max(last, e.tick);
    }
    return last;
}

void putBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& block, int32_t limit,
              const char* name) {
    // The same limit ValidateSongImage checks when it reads this size word back as signed.
    if (block.size() > static_cast<size_t>(limit)) {
        throw SongWriteError(std::string(name) + ": " + std::to_string(block.size()) +
                             " bytes is above the limit of " + std::to_string(limit));
    }
    putWord(out, static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
}

} // namespace

uint32_t LastEventTick(const SongData& song) {
    uint32_t last = lastTick(song.tempos);
    for (const ChannelTrack& track : song.channels) {
        last = std::max({last, lastTick(track.notes), lastTick(track.programs),
                         lastTick(track.pitchBends)});
        for (const auto& controller : track.controllers) {
            last = std::max(last, lastTick(controller));
        }
    }
    return last;
}

std::vector<uint8_t> WriteSongImage(const SongData& given) {
    // Checked on the given song, before fitting, with the validator's bound: ticksPerQuarter times
    // 10000 must fit in 32 bits.
    if (given.ticksPerQuarter == 0 || given.ticksPerQuarter > 0xFFFFFFFFu / 10000u) {
        throw SongWriteError("ticks per quarter note: " + std::to_string(given.ticksPerQuarter) +
                             " is outside 1..429496");
    }
    const SongData song = FitSongToFormat(given);
    std::vector<uint8_t> out;
    putWord(out, song.ticksPerQuarter);
    // Measured after FitSongToFormat, on the song that is actually written.
    putWord(out, song.songLength.value_or(LastEventTick(song)));

    const auto tempos = byTick(song.tempos);
    putWord(out, static_cast<uint32_t>(tempos.size()));
    putDeltas(out, tempos, "tempo list");
    // Placed after the three delta planes, one word per entry, where ValidateSongImage reads entry
    // i at 3*count + 4*i bytes into the list. out is local, so a throw returns nothing partial.
    for (const TempoEvent& t : tempos) {
        if (t.microsPerQuarter > kMaxTempoWord) {
            throw SongWriteError("tempo list: " + std::to_string(t.microsPerQuarter) +
                                 " microseconds per quarter note is too large");
        }
        putWord(out, t.microsPerQuarter);
    }
    // Numerator, denominator and third are written as plain byte planes, not differences, and the
    // validator checks no range on them.
    for (const TempoEvent& t : tempos) {
        out.push_back(t.numerator);
    }
    for (const TempoEvent& t : tempos) {
        out.push_back(t.denominator);
    }
    for (const TempoEvent& t : tempos) {
        out.push_back(t.third);
    }

    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelTrack& track = song.channels[ch];
        const std::string name = "channel " + std::to_string(ch);
        // A note-less channel is written as a lone zero count, so any other events on it would be
        // lost. The writer throws instead of dropping them.
        if (track.notes.empty()) {
            bool other = !track.programs.empty() || !track.pitchBends.empty();
            for (const auto& controller : track.controllers) {
                other = other || !controller.empty();
            }
            if (other) {
                throw SongWriteError(name + ": has program, pitch-bend or controller events "
                                            "but no notes; the format cannot keep them");
            }
            putWord(out, 0);
            continue;
        }
        // Lists and planes follow the order ValidateSongImage reads: notes with pitch then
        // velocity, programs, pitch bends with first then second, then each controller list.
        const auto notes = byTick(track.notes);
        putWord(out, static_cast<uint32_t>(notes.size()));
        putDeltas(out, notes, name + " notes");
        putValues(out, notes, [](const NoteEvent& e) { return e.pitch; }, name + " note pitch");
        putValues(out, notes, [](const NoteEvent& e) { return e.velocity; },
                  name + " note velocity");

        const auto programs = byTick(track.programs);
        putWord(out, static_cast<uint32_t>(programs.size()));
        putDeltas(out, programs, name + " programs");
        putValues(out, programs, [](const ProgramEvent& e) { return e.program; },
                  name + " program");

        const auto bends = byTick(track.pitchBends);
        putWord(out, static_cast<uint32_t>(bends.size()));
        putDeltas(out, bends, name + " pitch bend");
        putValues(out, bends, [](const PitchBendEvent& e) { return e.first; },
                  name + " pitch bend");
        putValues(out, bends, [](const PitchBendEvent& e) { return e.second; },
                  name + " pitch bend");

        // Indexed from 0 but named from 1 in messages, matching the validator's field names.
        for (int k = 0; k < kControllerLists; ++k) {
            const auto values = byTick(track.controllers[k]);
            const std::string list = name + " controller " + std::to_string(k + 1);
            putWord(out, static_cast<uint32_t>(values.size()));
            putDeltas(out, values, list);
            putValues(out, values, [](const ControllerEvent& e) { return e.value; }, list);
        }
    }

    putBlock(out, song.globalSettings, kMaxGlobalSettingsSize, "global settings");
    putBlock(out, song.patchBank, kMaxPatchBankSize, "patch bank");
    // The trailer bypasses putBlock, so its size has no limit, and ValidateSongImage stops after
    // the patch bank without reading it.
    if (song.trailer) {
        putWord(out, static_cast<uint32_t>(song.trailer->size()));
        out.insert(out.end(), song.trailer->begin(), song.trailer->end());
    }
    return out;
}

} // namespace minnow

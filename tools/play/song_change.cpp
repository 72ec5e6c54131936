// Comparing two images of a song entry by entry.
#include "tools/play/song_change.h"

#include "synth/patch.h"

#include <algorithm>
#include <cstring>

namespace minnow::tool {

namespace {

uint32_t sizeBefore(const uint8_t* block) { return ReadWord(block - 4); }

// Entries [0, same) of two planar lists with `planes` data planes after the three
// delta planes are equal in every plane. A tempo list holds whole words after its
// delta planes.
template <bool Tempo, typename Change>
void compareLists(const EventList& a, const EventList& b, int planes, Change& change) {
    const uint32_t shared = std::min(a.count, b.count);
    auto entryEqual = [&](uint32_t i) {
        if (EntryDelta(a.data, a.count, i) != EntryDelta(b.data, b.count, i)) {
            return false;
        }
        if (Tempo) {
            return ReadWord(a.data + 3 * a.count + 4 * i) == ReadWord(b.data + 3 * b.count + 4 * i);
        }
        for (int p = 3; p < 3 + planes; ++p) {
            if (a.data[p * a.count + i] != b.data[p * b.count + i]) {
                return false;
            }
        }
        return true;
    };
    uint32_t i = 0;
    while (i < shared && entryEqual(i)) {
        ++i;
    }
    change.same = i;
    change.bothEnd = i == a.count && i == b.count;
}

// The bytes of a program's patch, or nothing when the bank has no such program.
struct PatchBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

PatchBytes patchBytes(const uint8_t* bank, uint32_t program) {
    const uint32_t bankSize = sizeBefore(bank);
    if (bankSize < 4 || program >= ReadWord(bank) / 4) {
        return {};
    }
    const uint32_t offset = ReadWord(bank + 4 * program);
    if (offset + static_cast<uint64_t>(kPatchHeaderSize) > bankSize) {
        return {};
    }
    const uint8_t* patch = bank + offset;
    const size_t size = kPatchHeaderSize + static_cast<size_t>(patch[kModEntryCountOffset]) * kModEntrySize;
    return offset + size <= bankSize ? PatchBytes{patch, size} : PatchBytes{};
}

// Tick of entry `entry` of a list.
uint32_t tickOfEntry(const EventList& list, uint32_t entry) {
    uint32_t tick = 0;
    for (uint32_t i = 0; i <= entry; ++i) {
        tick += EntryDelta(list.data, list.count, i);
    }
    return tick;
}

} // namespace

SongChange::SongChange(const uint8_t* oldImage, const uint8_t* newImage) {
    ParseSongImage(oldImage, old_);
    ParseSongImage(newImage, new_);
    const uint32_t globals = sizeBefore(old_.globalSettings);
    everything_ = old_.tickDivisor != new_.tickDivisor || globals != sizeBefore(new_.globalSettings) ||
                  std::memcmp(old_.globalSettings, new_.globalSettings, globals) != 0;

    compareLists<true>(old_.tempo, new_.tempo, 0, tempo_);
    uint32_t first = kNoTick;
    if (old_.tempo.count > 0) {
        first = EntryDelta(old_.tempo.data, old_.tempo.count, 0);
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelLists& a = old_.channels[ch];
        const ChannelLists& b = new_.channels[ch];
        ChannelChange& c = channels_[ch];
        auto compare = [](const EventList& x, const EventList& y, int planes, ListChange& into) {
            compareLists<false>(x, y, planes, into);
        };
        compare(a.notes, b.notes, 2, c.notes);
        compare(a.programs, b.programs, 1, c.programs);
        compare(a.pitchBends, b.pitchBends, 2, c.pitchBends);
        for (int k = 0; k < kControllerLists; ++k) {
            compare(a.controllers[k], b.controllers[k], 1, c.controllers[k]);
        }
        // A channel without notes is skipped by the sequencer: none of its lists play.
        if (a.notes.count == 0) {
            continue;
        }
        const EventList* lists[] = {&a.notes, &a.programs, &a.pitchBends, &a.controllers[0],
                                    &a.controllers[1], &a.controllers[2], &a.controllers[3],
                                    &a.controllers[4], &a.controllers[5], &a.controllers[6]};
        for (const EventList* list : lists) {
            if (list->count > 0) {
                first = std::min(first, EntryDelta(list->data, list->count, 0));
            }
        }
    }
    firstTick_ = first;

    for (uint32_t p = 0; p < 128; ++p) {
        const PatchBytes a = patchBytes(old_.patchBank, p);
        const PatchBytes b = patchBytes(new_.patchBank, p);
        patchChanged_[p] = a.size != b.size || a.data == nullptr ||
                           std::memcmp(a.data, b.data, a.size) != 0;
    }
}

bool SongChange::patchChanged(uint32_t program) const { return patchChanged_[program & 0x7F]; }

bool SongChange::none() const {
    if (everything_ || !tempo_.bothEnd) {
        return false;
    }
    for (const ChannelChange& c : channels_) {
        bool lists = c.notes.bothEnd && c.programs.bothEnd && c.pitchBends.bothEnd;
        for (const ListChange& controller : c.controllers) {
            lists = lists && controller.bothEnd;
        }
        if (!lists) {
            return false;
        }
    }
    return std::none_of(patchChanged_.begin(), patchChanged_.end(), [](bool b) { return b; });
}

bool SongChange::carriesOver(const PlayerSnapshot& s, uint16_t& freshChannels) const {
    freshChannels = 0;
    if (everything_ || s.patchBank != old_.patchBank || !s.playing) {
        return false;
    }
    if (!tempo_.cursorFits(s.tempo)) {
        return false;
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelLists& a = old_.channels[ch];
        const ChannelLists& b = new_.channels[ch];
        if ((a.notes.count == 0) != (b.notes.count == 0)) {
            return false; // a channel comes or goes: its cursors start at the song's start
        }
        if (a.notes.count == 0) {
            continue;
        }
        const ChannelChange& c = channels_[ch];
        const ChannelCursor& cursors = s.channels[ch];
        bool fits = c.notes.cursorFits(cursors.notes) && c.programs.cursorFits(cursors.program) &&
                    c.pitchBends.cursorFits(cursors.pitchBend);
        for (int k = 0; k < kControllerLists; ++k) {
            fits = fits && c.controllers[k].cursorFits(cursors.controllers[k]);
        }
        if (!fits) {
            return false;
        }
        // Every program this channel has had: the one in force, those its list
        // has handed out, and program 0 unless a program change came first of all.
        const uint32_t programs = cursors.program.index;
        bool changed = patchChanged(s.engine.controls[ch].program());
        uint8_t program = 0; // the list's values are running sums of its data plane
        for (uint32_t i = 0; i < programs; ++i) {
            program = static_cast<uint8_t>(program + a.programs.data[3 * a.programs.count + i]);
            changed = changed || patchChanged(program);
        }
        const bool programFirst =
            a.programs.count > 0 && EntryDelta(a.programs.data, a.programs.count, 0) == firstTick_;
        if (!programFirst) {
            changed = changed || patchChanged(0);
        }
        if (!changed) {
            continue;
        }
        // A changed patch that has sounded cannot be carried over, nor one whose strip
        // may have seen another set of parameters before: only a channel whose
        // changes all came before the first block starts afresh.
        if (cursors.notes.index > 0) {
            return false;
        }
        if (programs > 0 && tickOfEntry(a.programs, programs - 1) != firstTick_) {
            return false;
        }
        for (int k = 0; k < kControllerLists; ++k) {
            const uint32_t taken = cursors.controllers[k].index;
            if (taken > 0 && tickOfEntry(a.controllers[k], taken - 1) != firstTick_) {
                return false;
            }
        }
        freshChannels |= static_cast<uint16_t>(1u << ch);
    }
    return true;
}

} // namespace minnow::tool

// Parsing of the song image: all the player needs of it.
#include "format/song_image.h"

#include <cstddef>

namespace minnow {

namespace {

// Stores a list found at `p` with `count` entries of `entryBytes` and returns the
// position after it.
const uint8_t* takeList(const uint8_t* p, EventList& list, uint32_t entryBytes) {
    // The count word comes first and the entries follow it; each plane of a planar list holds
    // `count` bytes, so the list ends entryBytes times count bytes after its data.
    list.count = ReadWord(p);
    list.data = p + 4;
    return list.data + static_cast<size_t>(entryBytes) * list.count;
}

} // namespace

bool ParseSongImage(const uint8_t* image, SongDirectory& directory) {
    const uint8_t* p = image;
    directory.ticksPerQuarter = ReadWord(p);
    // The divisor carries the same 10,000 scale as the tempo factors: 480 ticks per quarter note
    // give 4,800,000.
    directory.tickDivisor = directory.ticksPerQuarter * 10000u;
    directory.songLength = ReadWord(p + 4);
    directory.tempo.count = ReadWord(p + 8);
    directory.tempo.data = p + 12;
    p += 12 + static_cast<size_t>(kTempoEntryBytes) * directory.tempo.count;

    for (ChannelLists& channel : directory.channels) {
        channel.notes.count = ReadWord(p);
        p += 4;
        // A channel without notes stores nothing but this count word, and its other lists are left
        // as the directory already held them.
        if (channel.notes.count == 0) {
            continue;
        }
        channel.notes.data = p;
        p += static_cast<size_t>(kNoteEntryBytes) * channel.notes.count;
        p = takeList(p, channel.programs, kProgramEntryBytes);
        p = takeList(p, channel.pitchBends, kPitchBendEntryBytes);
        for (EventList& controller : channel.controllers) {
            p = takeList(p, controller, kControllerEntryBytes);
        }
    }

    // Read as signed, a size word with its top bit set comes out negative and fails here instead
    // of moving `p` far ahead; a size of 0 passes.
    const int32_t globalSize = static_cast<int32_t>(ReadWord(p));
    if (globalSize < 0 || globalSize > kMaxGlobalSettingsSize) {
        return false;
    }
    directory.globalSettings = p + 4;
    p += 4 + globalSize;

    const int32_t bankSize = static_cast<int32_t>(ReadWord(p));
    if (bankSize < 0 || bankSize > kMaxPatchBankSize) {
        return false;
    }
    directory.patchBank = p + 4;
    return true;
}

} // namespace minnow

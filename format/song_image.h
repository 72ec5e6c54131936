// The song image: one song's time base, tempo list, sixteen channel tracks of
// planar, delta-coded event lists, the global settings block and the patch bank,
// read in place. ParseSongImage records where everything lies; an image from
// outside passes ValidateSongImage (song_validate.h) first.
#pragma once

#include <cstdint>

namespace minnow {

inline constexpr int kChannels = 16;
inline constexpr int kControllerLists = 7; // controllers 1 to 7
inline constexpr int32_t kMaxGlobalSettingsSize = 16384;
inline constexpr int32_t kMaxPatchBankSize = 1048576;
inline constexpr uint32_t kNoTick = 0xFFFFFFFFu; // "no further event"

// Bytes per entry of each list kind: three planes of time delta plus data planes.
inline constexpr uint32_t kTempoEntryBytes = 10;
inline constexpr uint32_t kNoteEntryBytes = 5;
inline constexpr uint32_t kProgramEntryBytes = 4;
inline constexpr uint32_t kPitchBendEntryBytes = 5;
inline constexpr uint32_t kControllerEntryBytes = 4;

// One planar list: byte p of entry i lies at data[p * count + i].
struct EventList {
    const uint8_t* data = nullptr;
    uint32_t count = 0;
};

struct ChannelLists {
    EventList notes;
    EventList programs;
    // Two data bytes each, the low seven bits first: the channel's pitch source
    // (value - 8192) / 64, which a patch's modulation matrix routes to its pitch.
    EventList pitchBends;
    EventList controllers[kControllerLists];
};

struct SongDirectory {
    const uint8_t* patchBank = nullptr;
    const uint8_t* globalSettings = nullptr;
    uint32_t ticksPerQuarter = 0;
    uint32_t tickDivisor = 0; // ticks per quarter note x 10,000
    uint32_t songLength = 0;  // tick of the last event
    EventList tempo;
    ChannelLists channels[kChannels];
};

// Little-endian 32-bit word at any byte offset.
inline uint32_t ReadWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Time delta of entry i of a planar list with `count` entries (planes 0 to 2).
inline uint32_t EntryDelta(const uint8_t* list, uint32_t count, uint32_t i) {
    return list[i] | static_cast<uint32_t>(list[count + i]) << 8 |
           static_cast<uint32_t>(list[2 * count + i]) << 16;
}

// Walks the image once and fills `directory` with pointers into it and the count of
// every list. Returns false when the global settings or patch bank size is out of
// range; the directory then holds what was read before the failing size. Counts are
// taken as they stand: only a validated or trusted image may be parsed.
bool ParseSongImage(const uint8_t* image, SongDirectory& directory);

} // namespace minnow

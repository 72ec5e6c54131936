// What an edit changed between two images of a song, as far as playback can tell:
// for every event list, the first entry that differs; for every program, whether
// its patch differs; and whether anything heard from the very start (the time
// base, the global settings) changed. From it follows whether a snapshot of the
// old song's playing state is also the new song's state at the same frame, so that
// a rebuild can go on from there instead of rendering the new song from its start.
#pragma once

#include "format/song_image.h"
#include "player/snapshot.h"

#include <array>
#include <cstdint>

namespace minnow::tool {

class SongChange {
  public:
    // Both images are read in place, and must have passed the playback checks.
    SongChange(const uint8_t* oldImage, const uint8_t* newImage);

    // Nothing that playback reads differs.
    bool none() const;

    // Whether `snapshot`, taken while playing the old image, holds the state the new
    // image reaches at the same frame, once moved onto it (MovePlayerSnapshotToSong,
    // which also looks at the next events) and given `freshChannels` (see below).
    // That is so when every list's entries consumed so far are the same; when every
    // patch that has sounded on a channel is unchanged; and when a
    // channel whose patch changed has not sounded yet and has taken all its program
    // and controller changes before its first block, so that its strip holds
    // nothing but what its first parameters set, which a fresh strip takes at the
    // next block.
    bool carriesOver(const PlayerSnapshot& snapshot, uint16_t& freshChannels) const;

  private:
    // For one list: entries [0, same) are equal.
    struct ListChange {
        uint32_t same = 0;
        bool bothEnd = false; // entries [0, same) are all either list holds
        bool cursorFits(const ListCursor& cursor) const { return cursor.index <= same; }
    };
    struct ChannelChange {
        ListChange notes, programs, pitchBends;
        std::array<ListChange, kControllerLists> controllers;
    };

    bool patchChanged(uint32_t program) const;

    SongDirectory old_{}, new_{};
    bool everything_ = false; // time base or global settings: only frame 0 carries over
    ListChange tempo_;
    std::array<ChannelChange, kChannels> channels_{};
    std::array<bool, 128> patchChanged_{};
    uint32_t firstTick_ = 0; // of the old song's first event (the same in both, or everything_)
};

} // namespace minnow::tool

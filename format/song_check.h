// What the synthesizer needs of a song image beyond its framing. The engine reads
// the global settings and the patch bank in place and trusts them: a program with
// no entry in the offset table, an offset outside the bank or a patch whose
// modulation entries run past the bank's end would make it read memory it does not
// own. Images from outside pass ValidateSongImage and then these checks before
// the player may see them.
#pragma once

#include "format/song_validate.h"

#include <cstddef>
#include <cstdint>

namespace minnow {

// Checks a patch bank of `size` bytes that starts at byte `at` of its image (for
// the offsets in messages). The bank's offset table has one 4-byte entry per
// program and the first patch follows the table, so the first offset, divided by
// 4, is the number of programs: it must be a multiple of 4, at least 4 (program 0,
// which every channel starts on) and inside the bank. Every offset must point past
// the table and leave room for the patch's 86 bytes and its modulation entries;
// the 84 parameter bytes of each patch must lie in 0..127. On success `programs`
// holds the number of programs.
bool CheckPatchBank(const uint8_t* bank, size_t size, size_t at, uint32_t& programs,
                    SongImageError& error);

// The number of programs of a checked bank: its first offset divided by 4.
uint32_t PatchBankPrograms(const uint8_t* bank);

// ValidateSongImage, then: the global settings block holds at least the 22 bytes
// the synthesizer reads, each in 0..127; the patch bank passes CheckPatchBank; and
// every program that a channel's program list selects has a patch.
bool CheckSongForPlayback(const uint8_t* image, size_t size, SongImageError& error);

} // namespace minnow

// The song a player program carries: its banner texts and its packed image, with a
// small header, in a section of the program of its own (".song" in the ELF and the
// PE programs alike). The player is linked once as a template, whose section holds
// the header alone; the song is written into a copy of the template afterwards
// (player_program.h), by the build for the shipped player and by `minnow-tool
// export` for anyone's song, with no compiler or linker involved. The header keeps
// its address through that, so the player's code finds the song at the address the
// link gave it.
#pragma once

#include <cstdint>

namespace minnow {

inline constexpr char kCarriedSongSection[] = ".song";

// Identifies the header's layout; a template of another layout is refused.
inline constexpr uint32_t kCarriedSongLayout = 0x31474e53; // "SNG1"

// The banner texts the song brings, printed after the program's title and credits
// lines: "\n\nLINE 1\n", "\nLINE 2\n" and "LINE 3\n", an empty text for a line not
// given.
inline constexpr int kCarriedBannerTexts = 3;

// All words little-endian, as the programs' processors read them.
struct CarriedSongHeader {
    uint32_t layout;   // kCarriedSongLayout
    uint32_t capacity; // bytes of unpacked image the program has room for, set by the link
    // Nonzero: noise and random LFOs draw their seeds from `seed`, so that the
    // program plays exactly what `render --seed SEED` renders.
    uint32_t fixedSeed;
    uint32_t seed;
    uint32_t imageSize; // bytes of the unpacked image
    // From the header's first byte to the first banner text; the three zero-ended
    // texts follow one another, then the packed image. An ELF program keeps its
    // content below the header, a PE program above it.
    int32_t contentOffset;
};

// The link scripts (song/carried_song_*.ld) place the header by its size.
static_assert(sizeof(CarriedSongHeader) == 24);

// Bytes of unpacked image the player programs have room for (in zero-filled memory).
inline constexpr uint32_t kCarriedImageCapacity = 4u << 20;

} // namespace minnow

// The song section as the link leaves it, and the memory the image unpacks into.
#include "song/carried_song.h"

#include "format/song_unpack.h"

#include <cstddef>

// AddressSanitizer would pad the header with a redzone and align it apart, where
// the link scripts and the writer expect the header alone at the section's end.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MINNOW_NO_REDZONE __attribute__((no_sanitize("address")))
#endif
#endif
#ifndef MINNOW_NO_REDZONE
#define MINNOW_NO_REDZONE
#endif

namespace minnow {

namespace {

// The template's song: the header alone, with no banner texts and an empty image.
// Its content offset points at the zero seed, which reads as three empty texts and
// packed data that unpacks to nothing. Writing a song into a copy of the program
// (format/player_program.h) replaces it. The link scripts (carried_song_*.ld) put
// the section where it can grow; `used` keeps it in a program that never reads it.
alignas(4) __attribute__((section(".song"),
                          used)) MINNOW_NO_REDZONE const CarriedSongHeader templateSong = {
    kCarriedSongLayout, kCarriedImageCapacity, 0, 0, 0, offsetof(CarriedSongHeader, seed)};

alignas(8) uint8_t image[kCarriedImageCapacity];

} // namespace

const CarriedSongHeader& ProgramSongHeader() {
    // The compiler sees the template's constant header, which a written program no
    // longer holds: it must read the section, not fold the values it was built with.
    const CarriedSongHeader* song = &templateSong;
    asm("" : "+r"(song));
    return *song;
}

const uint8_t* UnpackCarriedSong(const uint8_t* packed, uint32_t size) {
    UnpackSong(packed, image, size);
    return image;
}

} // namespace minnow

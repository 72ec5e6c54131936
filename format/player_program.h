// Writing a song into a player program: a copy of a program linked with an empty
// song section (a template), or of one that carries a song already, with the song
// checked, packed and put in that section, and every header of the executable
// format made to agree. No compiler, linker or other program takes part, so a
// finished player can be made for any song on a machine that has none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace minnow {

// Longest banner line: it fits an 80-column console with room to spare.
inline constexpr size_t kMaxBannerLine = 72;

struct CarriedSongOptions {
    // At most kCarriedBannerTexts lines of printable ASCII (space to '~'), each at
    // most kMaxBannerLine characters, printed after the program's own two lines.
    std::vector<std::string> bannerLines;
    // Noise and random LFOs seeded as `render --seed SEED` seeds them.
    bool fixedSeed = false;
    uint32_t seed = 0;
};

// False, with the fault as one line, when the lines cannot go in a banner.
bool CheckBannerLines(const std::vector<std::string>& lines, std::string& error);

enum class ProgramFormat { unknown, elf, pe };

// The executable format of a file's bytes: 64-bit little-endian ELF, PE32+, or
// neither.
ProgramFormat ProgramFormatOf(const std::vector<uint8_t>& bytes);

// Checks `image` with the checks the build applies to the player's own song
// (CheckSongForPlayback) and the banner lines, packs the image and writes it with
// the banner and the seed into a copy of `player`, an x86-64 ELF or PE player
// program. On failure returns false with one line in `error`: a song the checks
// refuse, one larger than the program can hold, a bad banner line, or a `player`
// that is no player program.
bool WritePlayerProgram(const std::vector<uint8_t>& player, const std::vector<uint8_t>& image,
                        const CarriedSongOptions& options, std::vector<uint8_t>& program,
                        std::string& error);

// The song a player program carries, as its header and section hold it.
struct CarriedSong {
    std::vector<std::string> bannerTexts; // as printed, line feeds and all
    bool fixedSeed = false;
    uint32_t seed = 0;
    uint32_t capacity = 0;  // bytes of image the program has room for
    size_t contentBytes = 0; // banner texts and packed image, as the program carries them
    std::vector<uint8_t> image;
};

// Reads the song a player program carries and unpacks its image, checking every
// read. False, with one line in `error`, for a file that is no player program or
// whose song section does not hold a song.
bool ReadPlayerProgram(const std::vector<uint8_t>& program, CarriedSong& song,
                       std::string& error);

} // namespace minnow

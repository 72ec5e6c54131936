// Packed song files.
#include "format/packed_song.h"

#include "format/song_image.h"
#include "format/song_pack.h"
#include "format/song_unpack.h"

#include <cstring>

namespace minnow {

namespace {
constexpr char kMagic[4] = {'M', 'N', 'P', 'K'};
// The header is eight bytes: the four magic bytes, then the unpacked image's size as a 32-bit
// word.
constexpr size_t kHeaderBytes = 8;
} // namespace

bool IsPackedSong(const uint8_t* bytes, size_t size) {
    return size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

std::vector<uint8_t> WritePackedSong(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    for (int i = 0; i < 4; ++i) {
        // The size goes in low byte first, so an image of 0x012345 bytes writes 45 23 01 00.
        out.push_back(static_cast<uint8_t>(image.size() >> (8 * i)));
    }
    const std::vector<uint8_t> packed = PackSong(image.data(), image.size());
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

bool ReadPackedSong(const uint8_t* bytes, size_t size, size_t limit, std::vector<uint8_t>& image,
                    std::string& error) {
    // IsPackedSong only checks the four magic bytes, so the size must be checked against eight
    // separately; a five-byte file that starts with "MNPK" fails here.
    if (!IsPackedSong(bytes, size) || size < kHeaderBytes) {
        error = "not a packed song: it is cut short before its size";
        return false;
    }
    const uint32_t unpacked = ReadWord(bytes + 4);
    // The claimed size is checked against the limit before anything is allocated.
    if (unpacked > limit) {
        error = "a packed song of " + std::to_string(unpacked) + " bytes, more than the " +
                std::to_string(limit) + " taken";
        return false;
    }
    image.assign(unpacked, 0);
    // The buffer is zero-filled to the claimed size, and the checked unpacker may read only the
    // bytes after the header.
    if (!UnpackSongChecked(bytes + kHeaderBytes, size - kHeaderBytes, image.data(), image.size())) {
        error = "a packed song that does not unpack: it is cut short or damaged";
        return false;
    }
    return true;
}

} // namespace minnow

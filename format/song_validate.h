// Validation of a song image from outside (a file from disk): the tools' side of
// the format. The player never validates: the image it carries was checked when it
// was built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace minnow {

// What is wrong with an image: the field, its byte offset and a description.
struct SongImageError {
    std::string field;
    size_t offset = 0;
    std::string problem;

    std::string message() const;
};

// Checks an image of `size` bytes: every header word, list and block must lie
// within the image, sizes and counts must be in range, every decoded data value
// must lie in 0..127 and every event tick below the reserved value. Returns true
// when the image is sound; otherwise fills `error` with the first fault found.
bool ValidateSongImage(const uint8_t* image, size_t size, SongImageError& error);

} // namespace minnow

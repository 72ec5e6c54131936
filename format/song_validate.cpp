// Validation of a song image from outside, field by field.
#include "format/song_validate.h"

#include "format/song_image.h"
#include "player/timing.h"

#include <cstdio>

namespace minnow {

// The longest text is " (byte offset " (14 characters), at most 20 digits of a 64-bit size_t and
// "): " (3), which makes 38 bytes with the terminator and fits inside 48.
std::string SongImageError::message() const {
    char where[48];
    std::snprintf(where, sizeof where, " (byte offset %zu): ", offset);
    return field + where + problem;
}

namespace {

// A bounds-checked reader over the image that records the first fault it meets.
class Checker {
  public:
    Checker(const uint8_t* image, size_t size, SongImageError& error)
        : image_(image), size_(size), error_(error) {}

    size_t position() const { return pos_; }

    // Returns false so that callers can return it directly. Every caller stops at the first false,
    // so the fault recorded is the first one found.
    bool fail(const std::string& field, size_t offset, const std::string& problem) {
        error_.field = field;
        error_.offset = offset;
        error_.problem = problem;
        return false;
    }

    bool word(const std::string& field, uint32_t& value) {
        // pos_ never passes size_, because every advance is checked first against the bytes left,
        // so this subtraction cannot wrap.
        if (size_ - pos_ < 4) {
            return fail(field, pos_, "needs 4 bytes but the image ends after " +
                                         std::to_string(size_ - pos_));
        }
        value = ReadWord(image_ + pos_);
        pos_ += 4;
        return true;
    }

    // A planar list of `count` entries of `entryBytes`: it must fit, its ticks must
    // stay below the reserved value and each data plane must decode to 0..127.
    bool list(const std::string& field, uint32_t count, uint32_t entryBytes,
              uint32_t dataPlanes) {
        // Computed in 64 bits, so a count near 2^32 times the entry size cannot wrap before the
        // comparison.
        const uint64_t bytes = static_cast<uint64_t>(count) * entryBytes;
        if (bytes > size_ - pos_) {
            return fail(field, pos_,
                        std::to_string(count) + " entries need " + std::to_string(bytes) +
                            " bytes but the image ends after " + std::to_string(size_ - pos_));
        }
        const uint8_t* data = image_ + pos_;
        // Ticks are summed in 64 bits, so a long list cannot wrap back below kNoTick. The offset
        // reported is entry i's byte in plane 0.
        uint64_t tick = 0;
        for (uint32_t i = 0; i < count; ++i) {
            tick += EntryDelta(data, count, i);
            if (tick >= kNoTick) {
                return fail(field, pos_ + i, "entry " + std::to_string(i) +
                                                 " lies beyond the last representable tick");
            }
        }
        // Planes 0 to 2 hold the time deltas (putDeltas in song_writer.cpp), so data planes start
        // at 3. Each plane holds differences modulo 256, and the sum wraps in uint8_t: stored 10
        // then 251 decode to 10 and 5.
        for (uint32_t plane = 3; plane < 3 + dataPlanes; ++plane) {
            uint8_t value = 0;
            for (uint32_t i = 0; i < count; ++i) {
                value = static_cast<uint8_t>(value + data[plane * count + i]);
                if (value > 127) {
                    return fail(field, pos_ + plane * count + i,
                                "entry " + std::to_string(i) + " decodes to " +
                                    std::to_string(value) + ", outside 0..127");
                }
            }
        }
        pos_ += static_cast<size_t>(bytes);
        return true;
    }

    // The size word is taken as signed, so a word of 0x80000000 or more becomes negative. It is
    // then rejected as outside 0..limit before it is compared with the bytes left.
    bool block(const std::string& field, int32_t limit) {
        const size_t at = pos_;
        uint32_t raw;
        if (!word(field + " size", raw)) {
            return false;
        }
        const int32_t blockSize = static_cast<int32_t>(raw);
        if (blockSize < 0 || blockSize > limit) {
            return fail(field + " size", at,
                        std::to_string(blockSize) + " is outside 0.." + std::to_string(limit));
        }
        if (static_cast<size_t>(blockSize) > size_ - pos_) {
            return fail(field, pos_,
                        std::to_string(blockSize) + " bytes but the image ends after " +
                            std::to_string(size_ - pos_));
        }
        pos_ += static_cast<size_t>(blockSize);
        return true;
    }

  private:
    const uint8_t* image_;
    size_t size_;
    SongImageError& error_;
    size_t pos_ = 0;
};

std::string channelField(int channel, const char* what) {
    return "channel " + std::to_string(channel) + " " + what;
}

} // namespace

bool ValidateSongImage(const uint8_t* image, size_t size, SongImageError& error) {
    Checker in(image, size, error);
    uint32_t ticksPerQuarter, songLength, tempoCount;
    if (!in.word("ticks per quarter note", ticksPerQuarter)) {
        return false;
    }
    // Keeps ticksPerQuarter times 10000 within 32 bits: 4294967295 / 10000 is 429496.
    // WriteSongImage refuses the same values.
    if (ticksPerQuarter == 0 || ticksPerQuarter > 0xFFFFFFFFu / 10000u) {
        return in.fail("ticks per quarter note", 0,
                       std::to_string(ticksPerQuarter) + " is outside 1..429496");
    }
    if (!in.word("song length", songLength) || !in.word("tempo count", tempoCount)) {
        return false;
    }
    const size_t tempoAt = in.position();
    if (!in.list("tempo list", tempoCount, kTempoEntryBytes, 0)) {
        return false;
    }
    for (uint32_t i = 0; i < tempoCount; ++i) {
        // Entry i's tempo word lies after the three delta planes, 4 bytes per entry. list has
        // already checked that the whole list fits, so this read stays inside the image.
        const size_t at = tempoAt + 3 * static_cast<size_t>(tempoCount) + 4 * static_cast<size_t>(i);
        const uint32_t tempo = ReadWord(image + at);
        if (tempo > kMaxTempoWord) {
            return in.fail("tempo list", at,
                           "entry " + std::to_string(i) + " tempo of " + std::to_string(tempo) +
                               " microseconds per quarter note is too large (at most " +
                               std::to_string(kMaxTempoWord) + ")");
        }
    }

    for (int ch = 0; ch < kChannels; ++ch) {
        uint32_t count;
        if (!in.word(channelField(ch, "note count"), count)) {
            return false;
        }
        // A note-less channel is only this zero count, as WriteSongImage writes it, so the next
        // word is the next channel's note count.
        if (count == 0) {
            continue;
        }
        // This is the writer's order: notes, programs, pitch bends, then controllers. count is
        // reused to hold each list's own count.
        if (!in.list(channelField(ch, "note list"), count, kNoteEntryBytes, 2) ||
            !in.word(channelField(ch, "program count"), count) ||
            !in.list(channelField(ch, "program list"), count, kProgramEntryBytes, 1) ||
            !in.word(channelField(ch, "pitch-bend count"), count) ||
            !in.list(channelField(ch, "pitch-bend list"), count, kPitchBendEntryBytes, 2)) {
            return false;
        }
        for (int k = 1; k <= kControllerLists; ++k) {
            const std::string name = "controller " + std::to_string(k);
            if (!in.word(channelField(ch, (name + " count").c_str()), count) ||
                !in.list(channelField(ch, (name + " list").c_str()), count,
                         kControllerEntryBytes, 1)) {
                return false;
            }
        }
    }

    // Bytes after the patch bank, such as the trailer WriteSongImage may append, are not read, so
    // an image that passes may run on past them.
    return in.block("global settings", kMaxGlobalSettingsSize) &&
           in.block("patch bank", kMaxPatchBankSize);
}

} // namespace minnow

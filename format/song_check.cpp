// The synthesizer's own demands on a song image.
#include "format/song_check.h"

#include "format/song_image.h"
#include "synth/mix.h"
#include "synth/patch.h"

#include <string>

namespace minnow {

namespace {

// Upper bound for every data byte checked here: each global settings byte and each patch parameter
// byte must lie in 0..127.
constexpr uint8_t kMaxDataValue = 127;

// Fills all three fields of `error` and returns false, so every check can end with `return
// fail(...)`.
bool fail(SongImageError& error, std::string field, size_t offset, std::string problem) {
    error.field = std::move(field);
    error.offset = offset;
    error.problem = std::move(problem);
    return false;
}

// Describes the valid program numbers for a message. For example, 1 gives "1 program (0)" and 3
// gives "3 programs (0..2)". Callers pass a count CheckPatchBank has already accepted, so it is at
// least 1.
std::string programRange(uint32_t programs) {
    return std::to_string(programs) +
           (programs == 1 ? " program (0)" : " programs (0.." + std::to_string(programs - 1) + ")");
}

} // namespace

// Reads only the first offset and checks nothing. For example, an offset of 12 means 3 programs.
// Use it only on a bank that passed CheckPatchBank.
uint32_t PatchBankPrograms(const uint8_t* bank) {
    return ReadWord(bank) / 4;
}

bool CheckPatchBank(const uint8_t* bank, size_t size, size_t at, uint32_t& programs,
                    SongImageError& error) {
    const std::string table = "patch bank offset table";
    if (size < 4) {
        return fail(error, table, at,
                    "the bank holds " + std::to_string(size) +
                        " bytes, no room for the entry of program 0, which every channel "
                        "starts on");
    }
    const uint32_t first = ReadWord(bank);
    if (first < 4 || first % 4 != 0) {
        return fail(error, table, at,
                    "program 0's offset " + std::to_string(first) +
                        " must be a positive multiple of 4: the first patch follows the "
                        "table, so it gives the number of programs");
    }
    if (first > size) {
        return fail(error, table, at,
                    "program 0's offset " + std::to_string(first) + " says the table holds " +
                        std::to_string(first / 4) + " entries, but the bank is only " +
                        std::to_string(size) + " bytes long");
    }
    // For example, first = 12 gives 3 table entries at bytes 0, 4 and 8, and program 0's patch
    // starts at byte 12. The loop below reads entries only at bytes below `first`, which the check
    // above kept within `size`.
    const uint32_t count = first / 4;
    for (uint32_t p = 0; p < count; ++p) {
        const std::string field = "patch bank program " + std::to_string(p);
        const uint32_t offset = ReadWord(bank + 4 * static_cast<size_t>(p));
        // Program 0's own offset equals `first`, so it passes; any smaller offset would treat
        // table bytes as a patch.
        if (offset < first) {
            return fail(error, field + " offset", at + 4 * static_cast<size_t>(p),
                        std::to_string(offset) + " points into the offset table, which ends at " +
                            std::to_string(first));
        }
        // Testing `offset > size` first keeps `size - offset` from wrapping below zero in the
        // second test.
        if (offset > size || size - offset < static_cast<size_t>(kPatchHeaderSize)) {
            return fail(error, field + " offset", at + 4 * static_cast<size_t>(p),
                        "the patch at bank byte " + std::to_string(offset) + " needs " +
                            std::to_string(kPatchHeaderSize) + " bytes but the bank is " +
                            std::to_string(size) + " bytes long");
        }
        const uint8_t* patch = bank + offset;
        // The entry count byte is read only now, after the header test proved the whole header
        // lies inside the bank.
        const size_t entries = patch[kModEntryCountOffset];
        const size_t needed = kPatchHeaderSize + kModEntrySize * entries;
        if (size - offset < needed) {
            return fail(error, field + " modulation entries", at + offset + kModEntryCountOffset,
                        std::to_string(entries) + " entries need " + std::to_string(needed) +
                            " bytes from bank byte " + std::to_string(offset) +
                            " but the bank ends after " + std::to_string(size - offset));
        }
        // Only the leading kVoiceParamCount + kChannelParamCount header bytes are range-checked.
        // The modulation entries are only checked to fit within the bank.
        for (size_t i = 0; i < kVoiceParamCount + kChannelParamCount; ++i) {
            if (patch[i] > kMaxDataValue) {
                return fail(error, field + " parameter byte " + std::to_string(i), at + offset + i,
                            std::to_string(patch[i]) + " is outside 0..127");
            }
        }
    }
    // `programs` is written only on success; after a failure it keeps whatever the caller put
    // there.
    programs = count;
    return true;
}

bool CheckSongForPlayback(const uint8_t* image, size_t size, SongImageError& error) {
    // This must run first: ParseSongImage and the size words read below rely on the framing that
    // ValidateSongImage checks.
    if (!ValidateSongImage(image, size, error)) {
        return false;
    }
    SongDirectory directory;
    ParseSongImage(image, directory);

    // Each block is preceded by its 4-byte size word, read at `pointer - 4`. Offsets in messages
    // count from the start of the image.
    const size_t globalsAt = static_cast<size_t>(directory.globalSettings - image);
    const uint32_t globalsSize = ReadWord(directory.globalSettings - 4);
    // A larger block is accepted; only the first kGlobalSettingsSize bytes are range-checked.
    if (globalsSize < static_cast<uint32_t>(kGlobalSettingsSize)) {
        return fail(error, "global settings size", globalsAt - 4,
                    std::to_string(globalsSize) + " bytes, but the synthesizer reads " +
                        std::to_string(kGlobalSettingsSize));
    }
    for (int i = 0; i < kGlobalSettingsSize; ++i) {
        const uint8_t value = directory.globalSettings[i];
        if (value > kMaxDataValue) {
            return fail(error, "global settings byte " + std::to_string(i), globalsAt + i,
                        std::to_string(value) + " is outside 0..127");
        }
    }

    const size_t bankAt = static_cast<size_t>(directory.patchBank - image);
    const uint32_t bankSize = ReadWord(directory.patchBank - 4);
    uint32_t programs = 0;
    if (!CheckPatchBank(directory.patchBank, bankSize, bankAt, programs, error)) {
        return false;
    }

    // Program 0 exists now; the program lists may select others.
    for (int ch = 0; ch < kChannels; ++ch) {
        const EventList& list = directory.channels[ch].programs;
        // Program list values are deltas added modulo 256 to a running program that starts at 0.
        // For example, values 2 then 254 select program 2, then program 0.
        uint8_t program = 0;
        for (uint32_t i = 0; i < list.count; ++i) {
            // The value plane starts after the first 3 × count bytes of the list. Entry i's value
            // is at that plane's byte i.
            const uint8_t* value = list.data + 3 * static_cast<size_t>(list.count) + i;
            program = static_cast<uint8_t>(program + *value);
            // Every running value is checked, not just the last one, because the player switches
            // to each program it meets.
            if (program >= programs) {
                return fail(error, "channel " + std::to_string(ch) + " program list",
                            static_cast<size_t>(value - image),
                            "entry " + std::to_string(i) + " selects program " +
                                std::to_string(program) + ", but the patch bank has " +
                                programRange(programs));
            }
        }
    }
    return true;
}

} // namespace minnow

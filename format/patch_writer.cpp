// Patch bank encoder.
#include "format/patch_writer.h"

#include <string>

#include "format/song_writer.h"

namespace minnow {

namespace {

// Throws on the first byte above 127, naming the patch and the byte's index.
void checkBytes(const uint8_t* bytes, size_t count, size_t program, const char* what) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] > 127) {
            throw SongWriteError("patch " + std::to_string(program) + ": " + what + " byte " +
                                 std::to_string(i) + " is " + std::to_string(bytes[i]) +
                                 ", outside 0..127");
        }
    }
}

} // namespace

std::vector<uint8_t> WritePatchBank(const std::vector<PatchData>& patches) {
    // The bank opens with one four-byte offset per patch, which is filled in as each patch is
    // appended.
    std::vector<uint8_t> bank(4 * patches.size());
    for (size_t p = 0; p < patches.size(); ++p) {
        const PatchData& patch = patches[p];
        checkBytes(patch.voice.data(), patch.voice.size(), p, "voice parameter");
        checkBytes(patch.channel.data(), patch.channel.size(), p, "channel parameter");
        // The count is stored in one byte.
        if (patch.modulations.size() > 255) {
            throw SongWriteError("patch " + std::to_string(p) + ": " +
                                 std::to_string(patch.modulations.size()) +
                                 " modulation entries, at most 255 fit");
        }
        // Offsets count from the bank's first byte and are taken before this patch is appended.
        // Each patch takes 59 + 25 + 1 + 1 + 3 per modulation bytes, so in a two-patch bank whose
        // first patch has one modulation, the offsets are 8 and 97.
        const auto offset = static_cast<uint32_t>(bank.size());
        for (int i = 0; i < 4; ++i) {
            bank[4 * p + i] = static_cast<uint8_t>(offset >> (8 * i));
        }
        bank.insert(bank.end(), patch.voice.begin(), patch.voice.end());
        bank.insert(bank.end(), patch.channel.begin(), patch.channel.end());
        // Polyphony is written as it is, with no range check.
        bank.push_back(patch.polyphony);
        bank.push_back(static_cast<uint8_t>(patch.modulations.size()));
        for (const PatchModulation& m : patch.modulations) {
            bank.push_back(m.source);
            bank.push_back(m.amount);
            bank.push_back(m.destination);
        }
    }
    return bank;
}

} // namespace minnow

// Encodes patches into a patch bank: an offset table indexed by program number,
// then each patch's voice bytes, channel bytes, polyphony and modulation entries.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace minnow {

struct PatchModulation {
    uint8_t source = 0;
    uint8_t amount = 64; // 64: no effect
    uint8_t destination = 0;
};

struct PatchData {
    std::array<uint8_t, 59> voice{};
    std::array<uint8_t, 25> channel{};
    uint8_t polyphony = 1;
    std::vector<PatchModulation> modulations;
};

// Program p plays patches[p]. Throws SongWriteError for a parameter byte above 127
// or more than 255 modulation entries in one patch.
std::vector<uint8_t> WritePatchBank(const std::vector<PatchData>& patches);

} // namespace minnow

// The instrument's sounds.
#include "lv2/sounds.h"

#include "format/patch_writer.h"
#include "synth/patch.h"
#include "tools/files/file_io.h"
#include "tools/gm/gm_song.h"

#include <algorithm>

namespace minnow::lv2 {

namespace {

// The front of bank_ holds one little-endian 32-bit patch offset per slot.
constexpr uint32_t kSlotTableBytes = 4 * kSlots;

void putWord(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t word(const uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

} // namespace

Sounds::Sounds(tool::PatchSet patches, bool generalMidi)
    : patches_(std::move(patches)), generalMidi_(generalMidi) {
    if (patches_.patches.empty()) {
        throw tool::ToolError("defines no [[patch]]; every channel starts on program 0, so at "
                              "least one patch is needed");
    }
    if (generalMidi_ && patches_.patches.size() < static_cast<size_t>(tool::kGmBankPatches)) {
        throw tool::ToolError("a General MIDI bank needs " + std::to_string(tool::kGmBankPatches) +
                              " patches");
    }
    std::vector<uint8_t> inner;
    try {
        inner = WritePatchBank(patches_.patches);
    } catch (const SongWriteError& e) {
        throw tool::ToolError(e.what());
    }
    const size_t count = patches_.patches.size();
    bank_.assign(kSlotTableBytes, 0);
    bank_.insert(bank_.end(), inner.begin(), inner.end());
    patchOffset_.resize(count);
    for (size_t p = 0; p < count; ++p) {
        // The written bank begins with one 32-bit offset per patch, counted from its own start.
        // Adding the slot table's size turns each into an offset into bank_.
        patchOffset_[p] = kSlotTableBytes + word(inner.data() + 4 * p);
    }
    slotPatch_.fill(kNoSlot);
    patchSlot_.assign(count, kNoSlot);
    // A patch file's program p is its patch p; the General MIDI bank starts with
    // program 0, on which every channel starts, and takes the others as they come.
    const size_t fixed = generalMidi_ ? 1 : std::min<size_t>(count, kSlots);
    for (size_t p = 0; p < fixed; ++p) {
        slotPatch_[p] = static_cast<int>(p);
        patchSlot_[p] = static_cast<int>(p);
    }
    // Unassigned slots play patch 0: the engine never reads garbage, whatever
    // program it is on.
    for (int s = 0; s < kSlots; ++s) {
        putWord(bank_.data() + 4 * s, patchOffset_[slotPatch_[s] == kNoSlot ? 0 : slotPatch_[s]]);
    }
    // Keeps an atomic copy of every patch's bytes, so that edited and parameter can read them off
    // the audio thread without touching bank_.
    shared_ = std::make_unique<std::atomic<uint8_t>[]>(count * kPatchBytes);
    for (size_t p = 0; p < count; ++p) {
        for (int b = 0; b < kPatchBytes; ++b) {
            shared_[p * kPatchBytes + b].store(bank_[patchOffset_[p] + b], std::memory_order_relaxed);
        }
    }
}

std::unique_ptr<Sounds> Sounds::GeneralMidi(const tool::PatchSet& bank) {
    return std::unique_ptr<Sounds>(new Sounds(bank, true));
}

std::unique_ptr<Sounds> Sounds::FromText(std::string_view text) {
    return std::unique_ptr<Sounds>(new Sounds(tool::ParsePatchText(text), false));
}

std::unique_ptr<Sounds> Sounds::FromState(std::string_view text, bool generalMidi) {
    // General MIDI state with empty text restores the stock bank.
    if (generalMidi && text.empty()) {
        return GeneralMidi(tool::GmBank());
    }
    return std::unique_ptr<Sounds>(new Sounds(tool::ParsePatchText(text), generalMidi));
}

int Sounds::assignSlot(int patch, const bool* busy) {
    if (patch < 0 || static_cast<size_t>(patch) >= patchSlot_.size()) {
        return kNoSlot;
    }
    // A patch that already has a slot keeps it. On a patch file the binding is fixed, and patches
    // beyond the slots get kNoSlot.
    if (patchSlot_[patch] != kNoSlot || !generalMidi_) {
        return patchSlot_[patch];
    }
    int chosen = kNoSlot;
    // On the General MIDI bank, the first slot that holds no patch is preferred.
    for (int s = 0; s < kSlots && chosen == kNoSlot; ++s) {
        if (slotPatch_[s] == kNoSlot) {
            chosen = s;
        }
    }
    // Otherwise the first slot that no channel is on is used, and the patch it held loses its
    // slot.
    for (int s = 0; s < kSlots && chosen == kNoSlot; ++s) {
        if (!busy[s]) {
            chosen = s;
        }
    }
    if (chosen == kNoSlot) {
        return kNoSlot;
    }
    if (slotPatch_[chosen] != kNoSlot) {
        patchSlot_[slotPatch_[chosen]] = kNoSlot;
    }
    slotPatch_[chosen] = patch;
    patchSlot_[patch] = chosen;
    // Repoints the slot's table word so the engine plays the new patch from that slot.
    putWord(bank_.data() + 4 * chosen, patchOffset_[patch]);
    return chosen;
}

uint8_t Sounds::parameter(int patch, int byte) const {
    return shared_[static_cast<size_t>(patch) * kPatchBytes + byte].load(std::memory_order_relaxed);
}

// Writes both the bank the engine plays and the mirror that edited reads.
void Sounds::setParameter(int patch, int byte, uint8_t value) {
    patchBytes(patch)[byte] = value;
    shared_[static_cast<size_t>(patch) * kPatchBytes + byte].store(value, std::memory_order_relaxed);
}

// Rebuilds the patch set from the mirror, so edits made through setParameter appear in it. Voice
// bytes come first, channel bytes start at kFirstChannelDestination, and polyphony sits at
// kPolyphonyOffset.
tool::PatchSet Sounds::edited() const {
    tool::PatchSet set = patches_;
    for (size_t p = 0; p < set.patches.size(); ++p) {
        PatchData& patch = set.patches[p];
        const int index = static_cast<int>(p);
        for (size_t b = 0; b < patch.voice.size(); ++b) {
            patch.voice[b] = parameter(index, static_cast<int>(b));
        }
        for (size_t b = 0; b < patch.channel.size(); ++b) {
            patch.channel[b] = parameter(index, kFirstChannelDestination + static_cast<int>(b));
        }
        patch.polyphony = parameter(index, kPolyphonyOffset);
    }
    return set;
}

} // namespace minnow::lv2

// The instrument's sounds: a patch set laid out as the engine reads it, with room
// for the programs of the General MIDI bank to come and go, and a copy of every
// parameter byte that other threads may read while the audio thread edits them.
// Built off the audio thread (patch text parsed and checked there); the audio
// thread then owns the bank bytes.
#pragma once

#include "tools/compose/patch_text.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace minnow::lv2 {

inline constexpr int kSlots = 128;          // programs the engine can address
inline constexpr int kPatchBytes = 85;      // the parameter bytes and polyphony
inline constexpr int kNoSlot = -1;

class Sounds {
  public:
    // The General MIDI bank as built into the tool, or a bank of the same layout
    // (its edited form, from a saved state).
    static std::unique_ptr<Sounds> GeneralMidi(const tool::PatchSet& bank);
    // A patch file's sounds. Throws tool::PatchTextError or tool::ToolError.
    static std::unique_ptr<Sounds> FromText(std::string_view text);
    // Either of the two, from the text a state or a file holds: the General MIDI
    // layout when `generalMidi`. Throws as FromText does.
    static std::unique_ptr<Sounds> FromState(std::string_view text, bool generalMidi);

    bool generalMidi() const { return generalMidi_; }
    size_t patchCount() const { return patches_.patches.size(); }

    // What the engine reads: the slot table then the patches. Slot s plays the
    // patch slotPatch(s); on a patch file's bank slot p is patch p.
    const uint8_t* bank() const { return bank_.data(); }
    const uint8_t* globals() const { return patches_.globals.data(); }
    int slotPatch(int slot) const { return slotPatch_[slot]; }
    int patchSlot(int patch) const { return patchSlot_[patch]; }

    // The slot that plays `patch` from now on, given the slots channels are on
    // (`busy`, 128 flags): its own, else a free one, else one no channel is on.
    // Audio thread; allocates nothing. kNoSlot when every slot is busy.
    int assignSlot(int patch, const bool* busy);

    // Parameter byte `byte` (0..84) of `patch`, as the engine plays it.
    uint8_t parameter(int patch, int byte) const;
    // Sets it, in the engine's bank and in the copy other threads read. Audio thread.
    void setParameter(int patch, int byte, uint8_t value);

    // The sounds as a patch file, with every edit; any thread.
    tool::PatchSet edited() const;
    std::string text() const { return tool::FormatPatchText(edited()); }

  private:
    Sounds(tool::PatchSet patches, bool generalMidi);
    uint8_t* patchBytes(int patch) { return bank_.data() + patchOffset_[patch]; }

    tool::PatchSet patches_;
    bool generalMidi_;
    std::vector<uint8_t> bank_;
    std::vector<uint32_t> patchOffset_; // within bank_
    std::array<int, kSlots> slotPatch_;
    std::vector<int> patchSlot_;
    std::unique_ptr<std::atomic<uint8_t>[]> shared_; // kPatchBytes per patch
};

} // namespace minnow::lv2

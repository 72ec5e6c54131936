// The instrument's sounds: which engine program (slot) plays which patch, on a patch
// file's bank and on the General MIDI bank, whose 135 patches take the engine's 128
// programs as channels ask for them; and edits, which the engine's bank and the
// saved text both see.
#include "lv2/sounds.h"

#include "synth/patch.h"
#include "tools/gm/gm_song.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace minnow::lv2 {
namespace {

const uint8_t* enginePatch(const Sounds& sounds, int slot) {
    return patchOfProgram(sounds.bank(), static_cast<uint32_t>(slot));
}

TEST(Lv2Sounds, APatchFilesProgramsAreItsPatches) {
    const auto sounds = Sounds::FromText("[[patch]]\npan = 1\n[[patch]]\npan = 2\n[[patch]]\npan = 3\n");
    std::array<bool, kSlots> busy{};
    struct Case {
        int patch;
        int slot;
    };
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{1, 1}, Case{3, kNoSlot}, Case{127, kNoSlot}}) {
        EXPECT_EQ(sounds->assignSlot(c.patch, busy.data()), c.slot) << "patch " << c.patch;
        if (c.slot != kNoSlot) {
            EXPECT_EQ(enginePatch(*sounds, c.slot)[kPan], c.patch + 1);
        }
    }
    // Programs the file lacks play patch 0 rather than bytes of no patch.
    EXPECT_EQ(enginePatch(*sounds, 100)[kPan], 1);
}

TEST(Lv2Sounds, GeneralMidiPatchesTakeFreeSlotsThenOnesNoChannelPlays) {
    const tool::PatchSet& bank = tool::GmBank();
    const auto sounds = Sounds::GeneralMidi(bank);
    std::array<bool, kSlots> busy{};
    auto samePatch = [&](int slot, int patch) {
        return std::memcmp(enginePatch(*sounds, slot), bank.patches[patch].voice.data(), 59) == 0;
    };
    EXPECT_EQ(sounds->assignSlot(0, busy.data()), 0); // every channel starts on program 0
    const int kit = sounds->assignSlot(tool::kGmKitPatch, busy.data());
    EXPECT_EQ(kit, 1);
    EXPECT_TRUE(samePatch(kit, tool::kGmKitPatch));
    EXPECT_EQ(sounds->assignSlot(tool::kGmKitPatch, busy.data()), kit); // the same one again
    // Fill every slot: programs 1..126 take slots 2..127.
    for (int p = 1; p <= 126; ++p) {
        ASSERT_EQ(sounds->assignSlot(p, busy.data()), p + 1);
    }
    // Full: program 127 takes the first slot no channel is on.
    busy[0] = busy[1] = busy[2] = true;
    EXPECT_EQ(sounds->assignSlot(127, busy.data()), 3);
    EXPECT_TRUE(samePatch(3, 127));
    EXPECT_EQ(sounds->slotPatch(3), 127);
    EXPECT_EQ(sounds->patchSlot(2), kNoSlot); // program 2 lost its slot
    busy.fill(true);
    EXPECT_EQ(sounds->assignSlot(2, busy.data()), kNoSlot);
    EXPECT_EQ(sounds->assignSlot(tool::kGmBankPatches, busy.data()), kNoSlot);
}

TEST(Lv2Sounds, EditsReachTheEngineAndTheText) {
    const auto sounds = Sounds::FromText("[[patch]]\n[[patch]]\nfilter1.cutoff = 90\n");
    sounds->setParameter(1, kFilter1 + 1, 12);
    sounds->setParameter(1, kPolyphonyOffset, 200);
    EXPECT_EQ(enginePatch(*sounds, 1)[kFilter1 + 1], 12);
    EXPECT_EQ(enginePatch(*sounds, 1)[kPolyphonyOffset], 200);
    EXPECT_EQ(sounds->parameter(1, kFilter1 + 1), 12);
    const tool::PatchSet edited = sounds->edited();
    EXPECT_EQ(edited.patches[1].voice[kFilter1 + 1], 12);
    EXPECT_EQ(edited.patches[1].polyphony, 200);
    EXPECT_EQ(edited.patches[0].voice[kFilter1 + 1], 127); // the other patch as it was
    // The text reads back to the same sounds.
    const auto again = Sounds::FromText(sounds->text());
    EXPECT_EQ(again->parameter(1, kFilter1 + 1), 12);
    EXPECT_EQ(again->parameter(1, kPolyphonyOffset), 200);
}

} // namespace
} // namespace minnow::lv2

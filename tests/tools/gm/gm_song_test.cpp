// The General MIDI builder: which patches a file's song gets, where the drum keys
// go, and what becomes of volume, expression, pan, the modulation wheel, the
// sustain pedal and the messages the synthesizer cannot follow.
#include "tools/gm/gm_song.h"

#include "tests/tools/tool_fixture.h"
#include "tools/compose/patch_text.h"
#include "tools/files/file_io.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace minnow {
namespace {

using tool::BuildGmSong;
using tool::GmBank;
using tool::kDrumChannel;
using tool::MidiChannelEvent;
using tool::MidiFile;

// Index into a patch's voice bytes that the bank test reads as the transpose; every program is
// expected to hold 76 there.
constexpr int kVoiceTranspose = 1;
constexpr int kPanSlot = tool::kPanSlot;

// Ticks are taken as given, with no conversion from seconds; midi() sets 96 ticks a quarter.
MidiChannelEvent ev(uint32_t tick, uint8_t status, uint8_t first, uint8_t second = 0) {
    MidiChannelEvent e;
    e.tick = tick;
    e.status = status;
    e.first = first;
    e.second = second;
    return e;
}

// The stable sort lets a test list events out of tick order, for example one channel's whole
// phrase before another's, while events sharing a tick keep their listed order. That order
// matters: parameter selections (101, 100) must come before their data entry (6, 38) at the same
// tick.
MidiFile midi(std::vector<MidiChannelEvent> events) {
    MidiFile m;
    m.ticksPerQuarter = 96;
    m.events = std::move(events);
    std::stable_sort(m.events.begin(), m.events.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });
    return m;
}

// Without a caller's vector, warnings go into a local one and are dropped. Each call builds from
// the full GmBank, under the file name "test.mid".
SongData build(const MidiFile& m, std::vector<std::string>* warnings = nullptr) {
    std::vector<std::string> ignored;
    return BuildGmSong(m, GmBank(), "test.mid", warnings ? *warnings : ignored);
}

// The song's patches, decoded back from its bank.
std::vector<PatchData> patchesOf(const SongData& song) {
    return tool::DecodePatchBank(song.patchBank.data());
}

// Patches match when their voice bytes, channel bytes and polyphony are equal and their modulation
// lists have the same entries in the same order; a reordered but otherwise equal list counts as
// different.
bool samePatch(const PatchData& a, const PatchData& b) {
    if (a.voice != b.voice || a.channel != b.channel || a.polyphony != b.polyphony ||
        a.modulations.size() != b.modulations.size()) {
        return false;
    }
    for (size_t i = 0; i < a.modulations.size(); ++i) {
        if (a.modulations[i].source != b.modulations[i].source ||
            a.modulations[i].amount != b.modulations[i].amount ||
            a.modulations[i].destination != b.modulations[i].destination) {
            return false;
        }
    }
    return true;
}

// In a built track a note's end is a velocity-0 entry, so this keeps only the pitches of note
// starts, in track order.
std::vector<uint8_t> onsOf(const ChannelTrack& track) {
    std::vector<uint8_t> keys;
    for (const NoteEvent& n : track.notes) {
        if (n.velocity > 0) {
            keys.push_back(n.pitch);
        }
    }
    return keys;
}

TEST(GmBank, HasEveryProgramAndTheKitAtStandardPitch) {
    const tool::PatchSet& bank = GmBank();
    // The bank holds more than the programs: the drum family patches and the whole-kit patch sit
    // past them. The loop below checks only the first kGmPrograms entries.
    ASSERT_EQ(bank.patches.size(), static_cast<size_t>(tool::kGmBankPatches));
    for (int p = 0; p < tool::kGmPrograms; ++p) {
        // +12 semitones: the synthesizer's note 60 is 130.81 Hz, MIDI's is 261.63 Hz.
        EXPECT_EQ(bank.patches[p].voice[kVoiceTranspose], 76) << "program " << p;
        EXPECT_GT(bank.patches[p].polyphony, 0) << "program " << p;
    }
}

TEST(GmBank, EveryPatchFollowsVelocityVolumeAndPan) {
    // Source and destination codes as the patch modulation tables number them. A route counts only
    // when its amount is above 64.
    constexpr uint8_t kVelocity = 0, kVolume = 7, kPanByte = 0, kEnv1Gain = 37,
                      kChannelVolume = 59;
    // Every bank patch is checked, the drum patches past the programs included.
    for (size_t p = 0; p < GmBank().patches.size(); ++p) {
        const auto& mods = GmBank().patches[p].modulations;
        auto has = [&](uint8_t source, uint8_t destination) {
            return std::any_of(mods.begin(), mods.end(), [&](const PatchModulation& m) {
                return m.source == source && m.destination == destination && m.amount > 64;
            });
        };
        EXPECT_TRUE(has(kVelocity, kEnv1Gain)) << "patch " << p;
        EXPECT_TRUE(has(kVolume, kChannelVolume)) << "patch " << p;
        EXPECT_TRUE(has(kPanSlot, kPanByte)) << "patch " << p;
    }
}

TEST(GmSong, TakesOnlyTheProgramsTheFileUses) {
    const SongData song = build(midi({
        ev(0, 0xC1, 73), // flute on channel 1
        ev(0, 0x91, 72, 100),
        ev(96, 0x81, 72),
        ev(0, 0x92, 40, 90), // channel 2 stays on program 0
        ev(96, 0x82, 40),
        ev(200, 0xC1, 127),
        ev(200, 0x91, 60, 100),
        ev(300, 0x81, 60),
    }));
    const std::vector<PatchData> patches = patchesOf(song);
    // The song's bank holds only the three programs the file uses, in the order 0, 73, 127.
    // Program 0 is there because channel 2 plays without a program change.
    ASSERT_EQ(patches.size(), 3u); // 0, 73, 127
    EXPECT_TRUE(samePatch(patches[0], GmBank().patches[0]));
    EXPECT_TRUE(samePatch(patches[1], GmBank().patches[73]));
    EXPECT_TRUE(samePatch(patches[2], GmBank().patches[127]));
    // A channel's program list stores indices into the song's bank, not General MIDI numbers: 73
    // became 1 and 127 became 2. A channel left on program 0 gets no entry at all.
    ASSERT_EQ(song.channels[1].programs.size(), 2u);
    EXPECT_EQ(song.channels[1].programs[0].program, 1);
    EXPECT_EQ(song.channels[1].programs[1].program, 2);
    EXPECT_TRUE(song.channels[2].programs.empty());
}

TEST(GmSong, DrumFamiliesTakeFreeChannelsAndKeepNoNoteOffs) {
    // The melodic note takes channel 0, so the first free channels for the drum families are 1 and
    // 2.
    std::vector<MidiChannelEvent> events = {ev(0, 0xC0, 0), ev(0, 0x90, 60, 80), ev(50, 0x80, 60)};
    for (uint8_t key : {36, 38, 42, 46}) {
        events.push_back(ev(10, 0x99, key, 100));
        events.push_back(ev(20, 0x89, key));
    }
    const SongData song = build(midi(events));
    const std::vector<PatchData> patches = patchesOf(song);

    // Kicks stay on the drum channel with their own patch; snares and hats go to
    // the first free channels, 1 and 2; the open hat shares the hats' channel.
    auto patchOnChannel = [&](int ch) {
        // On failure the lambda still returns an empty patch rather than indexing an empty program
        // list.
        EXPECT_FALSE(song.channels[ch].programs.empty()) << "channel " << ch;
        return song.channels[ch].programs.empty() ? PatchData{}
                                                  : patches[song.channels[ch].programs[0].program];
    };
    // The family patches follow one another from kGmFamilyPatch: kicks at +0, snares at +1, hats
    // at +2.
    const int family = tool::kGmFamilyPatch;
    EXPECT_TRUE(samePatch(patchOnChannel(9), GmBank().patches[family + 0]));
    EXPECT_TRUE(samePatch(patchOnChannel(1), GmBank().patches[family + 1]));
    EXPECT_TRUE(samePatch(patchOnChannel(2), GmBank().patches[family + 2]));
    // Drum notes are rewritten to the key's familyNote, the note its family patch plays.
    EXPECT_EQ(onsOf(song.channels[9]), std::vector<uint8_t>{tool::FindDrumKey(36)->familyNote});
    EXPECT_EQ(onsOf(song.channels[1]), std::vector<uint8_t>{tool::FindDrumKey(38)->familyNote});
    EXPECT_EQ(onsOf(song.channels[2]), (std::vector<uint8_t>{tool::FindDrumKey(42)->familyNote,
                                                              tool::FindDrumKey(46)->familyNote}));
    // The file's drum note-offs at tick 20 are dropped, so these channels hold only note starts.
    for (int ch : {1, 2, 9}) {
        for (const NoteEvent& n : song.channels[ch].notes) {
            EXPECT_GT(n.velocity, 0) << "drum sounds end by themselves";
        }
    }
}

TEST(GmSong, AFullFilePlaysItsDrumsOnTheWholeKit) {
    std::vector<MidiChannelEvent> events;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        if (ch != kDrumChannel) {
            // All 15 melodic channels get a note, which leaves no free channel for a drum family.
            events.push_back(ev(0, static_cast<uint8_t>(0x90 | ch), 60, 80));
        }
    }
    for (uint8_t key : {36, 38, 42}) {
        events.push_back(ev(10, 0x99, key, 100));
    }
    std::vector<std::string> warnings;
    const SongData song = build(midi(events), &warnings);
    const std::vector<PatchData> patches = patchesOf(song);
    ASSERT_EQ(song.channels[9].programs.size(), 1u);
    EXPECT_TRUE(samePatch(patches[song.channels[9].programs[0].program],
                          GmBank().patches[tool::kGmKitPatch]));
    // With no free channel the drums stay on channel 9 and play the key's kitNote on the whole-kit
    // patch.
    EXPECT_EQ(onsOf(song.channels[9]),
              (std::vector<uint8_t>{tool::FindDrumKey(36)->kitNote, tool::FindDrumKey(38)->kitNote,
                                    tool::FindDrumKey(42)->kitNote}));
    // Three drum keys fall back to the whole kit, yet only one warning mentions it.
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) {
                                return w.find("whole-kit") != std::string::npos;
                            }),
              1);
}

TEST(GmSong, EveryKitKeyHasAFamilyAndTheKitOrderRunsFromThumpToHiss) {
    // Keys 35..81 are the kit; the whole-kit notes rise from kicks to cymbals.
    for (uint8_t key = 35; key <= 81; ++key) {
        ASSERT_NE(tool::FindDrumKey(key), nullptr) << int(key);
    }
    EXPECT_EQ(tool::FindDrumKey(26), nullptr);
    EXPECT_EQ(tool::FindDrumKey(88), nullptr);
    EXPECT_LT(tool::FindDrumKey(36)->kitNote, tool::FindDrumKey(41)->kitNote);
    // The high tom (50) still sits below the snare (38) in the kit order, since toms come before
    // snares.
    EXPECT_LT(tool::FindDrumKey(50)->kitNote, tool::FindDrumKey(38)->kitNote);
    EXPECT_LT(tool::FindDrumKey(38)->kitNote, tool::FindDrumKey(42)->kitNote);
    EXPECT_LT(tool::FindDrumKey(42)->kitNote, tool::FindDrumKey(49)->kitNote);
    // Toms from low to high.
    const uint8_t toms[] = {41, 43, 45, 47, 48, 50};
    // Toms are checked by familyNote, the order within their shared family patch.
    for (size_t i = 1; i < std::size(toms); ++i) {
        EXPECT_LT(tool::FindDrumKey(toms[i - 1])->familyNote, tool::FindDrumKey(toms[i])->familyNote);
    }
}

TEST(GmSong, VolumeExpressionAndPanBecomeTheControllersThePatchesRead) {
    const SongData song = build(midi({
        ev(0, 0x90, 60, 100),
        ev(10, 0xB0, 7, 100),
        ev(20, 0xB0, 11, 64),
        ev(30, 0xB0, 10, 20),
        ev(40, 0xC0, 5), // clears controllers 1..6 in the synthesizer: pan comes again
        ev(50, 0xB0, 1, 90),
        ev(60, 0xC0, 5),
        ev(70, 0xB0, 121, 0), // reset: expression back to full, wheel to 0
        ev(96, 0x80, 60),
    }));
    const ChannelTrack& t = song.channels[0];
    auto values = [](const std::vector<ControllerEvent>& list) {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (const ControllerEvent& c : list) {
            out.emplace_back(c.tick, c.value);
        }
        return out;
    };
    using V = std::vector<std::pair<uint32_t, uint8_t>>;
    // Slot 7 merges volume and expression, and every entry carries both. Tick 0 holds the defaults
    // 100 and 127. Tick 10 writes the same value again. Tick 20 holds expression 64. The reset at
    // 70 brings expression back to 127. The program changes at 40 and 60 add nothing here.
    EXPECT_EQ(values(t.controllers[6]),
              (V{{0, tool::GmVolumeSlot(100, 127)},
                 {10, tool::GmVolumeSlot(100, 127)},
                 {20, tool::GmVolumeSlot(100, 64)},
                 {70, tool::GmVolumeSlot(100, 127)}}));
    // Pan starts at 64 at tick 0 and is sent again with its last value, 20, after each program
    // change.
    EXPECT_EQ(values(t.controllers[kPanSlot - 1]), (V{{0, 64}, {30, 20}, {40, 20}, {60, 20}}));
    // The wheel has no tick-0 default. It is not resent at 40, where it has not been moved yet,
    // but is resent at 60 and set to 0 by the reset at 70.
    EXPECT_EQ(values(t.controllers[0]), (V{{50, 90}, {60, 90}, {70, 0}}));
}

TEST(GmSong, VolumeFollowsTheGeneralMidiCurve) {
    // Volume and expression both scale the slot, so zero in either gives 0, and full in both gives
    // 127.
    EXPECT_EQ(tool::GmVolumeSlot(127, 127), 127);
    EXPECT_EQ(tool::GmVolumeSlot(0, 127), 0);
    EXPECT_EQ(tool::GmVolumeSlot(127, 0), 0);
    EXPECT_EQ(tool::GmVolumeSlot(100, 127), 79); // 127 (100/127)^2 = 78.7: -4.1 dB
    EXPECT_EQ(tool::GmVolumeSlot(64, 127), 32);  // half the controller: a quarter of the gain
}

TEST(GmSong, TheSustainPedalHoldsNoteOffsUntilItRises) {
    const SongData song = build(midi({
        ev(0, 0xB0, 64, 127),
        ev(0, 0x90, 60, 100),
        ev(10, 0x80, 60),     // held by the pedal
        ev(20, 0x90, 64, 100),
        ev(30, 0x80, 64),     // held
        ev(40, 0x90, 60, 90), // the same key again: its held note ends first
        ev(50, 0x80, 60),     // held again
        ev(60, 0xB0, 64, 0),  // pedal up: 60 and 64 end
        ev(70, 0x90, 67, 100),
        ev(80, 0x80, 67), // not held
    }));
    std::vector<std::tuple<uint32_t, uint8_t, uint8_t>> notes;
    for (const NoteEvent& n : song.channels[0].notes) {
        notes.emplace_back(n.tick, n.pitch, n.velocity);
    }
    using N = std::vector<std::tuple<uint32_t, uint8_t, uint8_t>>;
    // At tick 40 the held 60 ends before it starts again, both at the same tick. At pedal-up both
    // held notes end at 60, 60 before 64. The 67 after pedal-up ends at its own note-off.
    EXPECT_EQ(notes, (N{{0, 60, 100},
                        {20, 64, 100},
                        {40, 60, 0},
                        {40, 60, 90},
                        {60, 60, 0},
                        {60, 64, 0},
                        {70, 67, 100},
                        {80, 67, 0}}));
}

TEST(GmSong, WarnsOncePerKindOfDroppedMessage) {
    std::vector<std::string> warnings;
    const SongData song = build(midi({
                                    ev(0, 0x90, 60, 100),
                                    ev(1, 0xE0, 0, 80), // carried
                                    ev(3, 0xB0, 91, 40), // carried
                                    ev(4, 0xB0, 0, 1),
                                    ev(5, 0xB0, 0, 2),
                                    ev(5, 0xB0, 2, 5),
                                    ev(6, 0xA0, 60, 30),
                                    ev(7, 0xC9, 16), // a drum kit change
                                    ev(96, 0x80, 60),
                                }),
                                &warnings);
    auto count = [&](const std::string& part) {
        return std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) {
            return w.find(part) != std::string::npos;
        });
    };
    // Two bank selects give one warning with a count of 2. The program change on channel 9, which
    // has no notes here, is reported as dropped.
    EXPECT_EQ(count("bank select (controller 0) ignored (2 events)"), 1);
    EXPECT_EQ(count("controller 2 ignored (1 event)"), 1);
    EXPECT_EQ(count("key pressure ignored (1 event)"), 1);
    EXPECT_EQ(count("channel 9 without notes ignored (1 event)"), 1);
    // The bend and the reverb send are carried, so four warnings cover all four dropped kinds.
    EXPECT_EQ(warnings.size(), 4u);
    EXPECT_EQ(song.channels[0].pitchBends.size(), 1u);
    // controllers[1] is slot 2. A file controller number is never used as a slot index directly.
    EXPECT_TRUE(song.channels[0].controllers[1].empty()); // controller 2 is not slot 2
}

using Slot = std::vector<std::pair<uint32_t, uint8_t>>;

Slot slotValues(const SongData& song, int channel, int slot) {
    Slot out;
    // Slots are counted from 1, while the track's controller lists are indexed from 0.
    for (const ControllerEvent& c : song.channels[channel].controllers[slot - 1]) {
        out.emplace_back(c.tick, c.value);
    }
    return out;
}

// The bend the engine gets last, 14 bits (8192 + 128 a semitone).
int lastBend(const SongData& song, int channel) {
    const auto& bends = song.channels[channel].pitchBends;
    // `<<` binds tighter than `|`, so the value is (second << 7) | first. With no bend at all the
    // engine stays at the centre, 8192.
    return bends.empty() ? 8192 : bends.back().second << 7 | bends.back().first;
}

std::vector<std::tuple<uint32_t, uint8_t, uint8_t>> notesOf(const SongData& song, int channel) {
    std::vector<std::tuple<uint32_t, uint8_t, uint8_t>> notes;
    for (const NoteEvent& n : song.channels[channel].notes) {
        notes.emplace_back(n.tick, n.pitch, n.velocity);
    }
    return notes;
}

TEST(GmSong, PitchBendsCarryTheirRangeAndTheTuningFromTheRegisteredParameters) {
    struct Case {
        const char* what;
        std::vector<MidiChannelEvent> messages; // between a note-on at 0 and its end
        int bend;                               // what the engine gets at the end
    };
    // Only the parameter selection (101 then 100); each case adds its own data entry (6, and 38
    // for the fine part).
    auto rpn = [](uint8_t coarse, uint8_t fine) {
        return std::vector<MidiChannelEvent>{ev(1, 0xB0, 101, coarse), ev(1, 0xB0, 100, fine)};
    };
    auto join = [](std::initializer_list<std::vector<MidiChannelEvent>> parts) {
        std::vector<MidiChannelEvent> all;
        for (const auto& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    // up is the full MIDI bend and down the lowest. With the default range of 2 semitones at 128 a
    // semitone, they give 8192 ± 256.
    const MidiChannelEvent up = ev(2, 0xE0, 127, 127), down = ev(2, 0xE0, 0, 0);
    // Worked numbers: (0, 32) is 4096 below the MIDI centre, half of 2 semitones down, so -128.
    // Range 30 is clamped to 24, giving 24 × 128 down. Coarse 1 with fine 50 cents is 1.5
    // semitones, 192. Tuning data 67 is 3 above 64, giving +384. Fine tuning (96, 0) is 4096 above
    // centre, half of 100 cents, so +64. Tuning 62 is -256, and a full bend up adds +256.
    const Case cases[] = {
        {"default range, up", {up}, 8192 + 256},
        {"default range, down", {down}, 8192 - 256},
        {"a quarter down", {ev(2, 0xE0, 0, 32)}, 8192 - 128},
        {"range 12", join({rpn(0, 0), {ev(1, 0xB0, 6, 12), up}}), 8192 + 1536},
        {"range 30 kept to 24", join({rpn(0, 0), {ev(1, 0xB0, 6, 30), down}}), 8192 - 24 * 128},
        {"range 1.5 from coarse and fine",
         join({rpn(0, 0), {ev(1, 0xB0, 6, 1), ev(1, 0xB0, 38, 50), up}}), 8192 + 192},
        {"the fine byte selected first", join({{ev(1, 0xB0, 100, 0), ev(1, 0xB0, 101, 0)},
                                              {ev(1, 0xB0, 6, 12), up}}), 8192 + 1536},
        {"entries after the null parameter do nothing",
         join({rpn(0, 0), {ev(1, 0xB0, 6, 12)}, rpn(127, 127), {ev(1, 0xB0, 6, 1), up}}),
         8192 + 1536},
        {"entries of a non-registered parameter do nothing",
         join({rpn(0, 0), {ev(1, 0xB0, 99, 0), ev(1, 0xB0, 98, 0), ev(1, 0xB0, 6, 1), up}}),
         8192 + 256},
        {"coarse tuning +3", join({rpn(0, 2), {ev(1, 0xB0, 6, 67)}}), 8192 + 3 * 128},
        {"fine tuning +50 cents", join({rpn(0, 1), {ev(1, 0xB0, 6, 96), ev(1, 0xB0, 38, 0)}}),
         8192 + 64},
        {"tuning and bend add", join({rpn(0, 2), {ev(1, 0xB0, 6, 62), up}}), 8192 - 256 + 256},
    };
    for (const Case& c : cases) {
        // Each case plays one note from tick 0 to 96, with its messages at ticks 1 and 2 in
        // between.
        std::vector<MidiChannelEvent> events = {ev(0, 0x90, 60, 100)};
        events.insert(events.end(), c.messages.begin(), c.messages.end());
        events.push_back(ev(96, 0x80, 60));
        const SongData song = build(midi(events));
        EXPECT_EQ(lastBend(song, 0), c.bend) << c.what;
    }
}

TEST(GmSong, TheDrumChannelKeepsItsTuning) {
    std::vector<std::string> warnings;
    const SongData song = build(midi({ev(0, 0x99, 36, 100), ev(1, 0xE9, 0, 127)}), &warnings);
    // No channel gets the bend, including the drum families' channels the kick may be moved to.
    for (const ChannelTrack& t : song.channels) {
        EXPECT_TRUE(t.pitchBends.empty());
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("pitch bend on the drum channel ignored"), std::string::npos);
}

TEST(GmSong, SendsPressureAndTheirDefaultsReachTheirSlotsAgainAfterAProgramChange) {
    const SongData song = build(midi({
        ev(0, 0x90, 60, 100),
        ev(10, 0xB0, 91, 0), // a dry channel
        ev(20, 0xB0, 93, 70),
        ev(30, 0xD0, 90),
        ev(40, 0xC0, 5), // clears slots 1 to 6 in the synthesizer
        ev(96, 0x80, 60),
    }));
    // Reverb starts at the default 40 at tick 0 and is not sent again after the program change.
    // Chorus and pressure have no tick-0 entry but are resent at 40 with their last values.
    EXPECT_EQ(slotValues(song, 0, tool::kReverbSlot), (Slot{{0, 40}, {10, 0}}));
    EXPECT_EQ(slotValues(song, 0, tool::kChorusSlot), (Slot{{20, 70}, {40, 70}}));
    EXPECT_EQ(slotValues(song, 0, tool::kPressureSlot), (Slot{{30, 90}, {40, 90}}));
}

TEST(GmSong, ResetAllControllersLeavesVolumePanSendsAndTheBendRange) {
    const SongData song = build(midi({
        ev(0, 0x90, 60, 100),
        ev(1, 0xB0, 101, 0), ev(1, 0xB0, 100, 0), ev(1, 0xB0, 6, 12), // range 12
        ev(2, 0xB0, 7, 90), ev(2, 0xB0, 10, 30), ev(2, 0xB0, 91, 80),
        ev(3, 0xB0, 11, 50), ev(3, 0xB0, 1, 70), ev(3, 0xD0, 60), ev(3, 0xE0, 0, 96),
        ev(4, 0xB0, 121, 0),
        ev(5, 0xB0, 6, 2), // the parameter selection went with the reset
        ev(6, 0xE0, 127, 127),
        ev(96, 0x80, 60),
    }));
    // The reset writes slot 7 again at tick 4: volume 90 stays while expression returns to full.
    EXPECT_EQ(slotValues(song, 0, 7).back(), (std::pair<uint32_t, uint8_t>{4, tool::GmVolumeSlot(90, 127)}));
    EXPECT_EQ(slotValues(song, 0, 1).back(), (std::pair<uint32_t, uint8_t>{4, 0}));
    EXPECT_EQ(slotValues(song, 0, tool::kPressureSlot).back(), (std::pair<uint32_t, uint8_t>{4, 0}));
    // Pan and reverb get no entry at the reset; their last values are still the ones from tick 2.
    EXPECT_EQ(slotValues(song, 0, kPanSlot).back(), (std::pair<uint32_t, uint8_t>{2, 30}));
    EXPECT_EQ(slotValues(song, 0, tool::kReverbSlot).back(), (std::pair<uint32_t, uint8_t>{2, 80}));
    const auto& bends = song.channels[0].pitchBends;
    // (0, 96) is 4096 above the MIDI centre, half of range 12, so +6 semitones. The reset centres
    // the bend at tick 4. The data entry at 5 changes nothing, so the later full bend still uses
    // range 12: +1536.
    ASSERT_EQ(bends.size(), 3u); // up by 6 semitones, back to the centre, up by 12
    EXPECT_EQ(bends[1].tick, 4u);
    EXPECT_EQ(bends[1].second << 7 | bends[1].first, 8192);
    EXPECT_EQ(lastBend(song, 0), 8192 + 1536);
}

TEST(GmSong, AllNotesOffKeepsThePedalsNotesAndAllSoundOffCutsEverything) {
    const SongData song = build(midi({
        ev(0, 0x90, 60, 100),
        ev(0, 0x90, 64, 100),
        ev(10, 0xB0, 64, 127),
        ev(10, 0x91, 48, 100),
        ev(20, 0x80, 60),      // held by the pedal
        ev(30, 0xB0, 123, 0),  // 64 is held now too
        ev(30, 0xB1, 123, 0),  // channel 1 has no pedal: 48 ends
        ev(40, 0xB0, 64, 0),   // pedal up: both end
        ev(50, 0x90, 67, 100),
        ev(50, 0xB0, 64, 127),
        ev(60, 0xB0, 120, 0),  // 67 ends at once, pedal or not, and releases are cut
        ev(70, 0x90, 69, 100), // the cut ends with the next note
        ev(96, 0x80, 69),
    }));
    using N = std::vector<std::tuple<uint32_t, uint8_t, uint8_t>>;
    // All-notes-off at 30 leaves 64 sounding under the pedal until pedal-up at 40. All-sound-off
    // at 60 ends 67 though the pedal went down at 50. That pedal is still down when 69 is
    // released, so 69 lasts to the file's end at 96.
    EXPECT_EQ(notesOf(song, 0), (N{{0, 60, 100}, {0, 64, 100}, {40, 60, 0}, {40, 64, 0},
                                   {50, 67, 100}, {60, 67, 0}, {70, 69, 100},
                                   {96, 69, 0}})); // held by the pedal until the file ends
    // Channel 1's all-notes-off at 30 ends 48 at once, because channel 1's pedal was never
    // pressed.
    EXPECT_EQ(notesOf(song, 1), (N{{10, 48, 100}, {30, 48, 0}}));
    // All-sound-off raises the sound-off slot to 127 and the next note-on drops it to 0.
    EXPECT_EQ(slotValues(song, 0, tool::kSoundOffSlot), (Slot{{60, 127}, {70, 0}}));
}

TEST(GmSong, GeneralMidiOnResetsEveryChannelAndMasterVolumeScalesThemAll) {
    const SongData song = build(midi({
        ev(0, 0x90, 60, 100),
        ev(0, 0x91, 62, 100),
        ev(5, 0xC0, 20),
        ev(5, 0xB0, 7, 60),
        ev(5, 0xB0, 10, 0),
        ev(5, 0xB0, 91, 0),
        ev(5, 0xE0, 0, 127),
        ev(10, tool::kSystemMessage, tool::kMasterVolume, 64),
        ev(20, tool::kSystemMessage, tool::kGeneralMidiOn, 0),
        ev(30, 0x90, 64, 100),
        ev(96, 0x80, 64),
    }));
    // The master volume reaches both channels on the curve.
    EXPECT_EQ(slotValues(song, 1, 7), (Slot{{0, tool::GmVolumeSlot(100, 127)},
                                            {10, tool::GmVolumeSlot(100, 127, 64)},
                                            {20, tool::GmVolumeSlot(100, 127)}}));
    // General MIDI On sets channel 0 back to volume 100, pan 64, reverb 40 and a centred bend,
    // undoing the messages at tick 5.
    EXPECT_EQ(slotValues(song, 0, 7).back(), (std::pair<uint32_t, uint8_t>{20, tool::GmVolumeSlot(100, 127)}));
    EXPECT_EQ(slotValues(song, 0, kPanSlot).back(), (std::pair<uint32_t, uint8_t>{20, 64}));
    EXPECT_EQ(slotValues(song, 0, tool::kReverbSlot).back(), (std::pair<uint32_t, uint8_t>{20, 40}));
    EXPECT_EQ(lastBend(song, 0), 8192);
    ASSERT_EQ(song.channels[0].programs.size(), 2u); // 20, then back to 0
    EXPECT_EQ(song.channels[0].programs[1].tick, 20u);
    EXPECT_EQ(song.channels[0].programs[1].program, 0); // program 0 is the song's first
    using N = std::vector<std::tuple<uint32_t, uint8_t, uint8_t>>;
    // General MIDI On ends the sounding 60 at tick 20.
    EXPECT_EQ(notesOf(song, 0), (N{{0, 60, 100}, {20, 60, 0}, {30, 64, 100}, {96, 64, 0}}));
}

TEST(GmSong, TheReaderKeepsGeneralMidiSystemMessagesAndSkipsOtherSysex) {
    struct Case {
        std::vector<uint8_t> bytes; // after 0xF0
        bool kept;
        uint8_t first, second;
    };
    const Case cases[] = {
        {{0x7E, 0x7F, 0x09, 0x01, 0xF7}, true, tool::kGeneralMidiOn, 0},
        {{0x7E, 0x10, 0x09, 0x03, 0xF7}, true, tool::kGeneralMidiOn, 0}, // Level 2, one device
        {{0x7E, 0x7F, 0x09, 0x02, 0xF7}, false, 0, 0},                   // General MIDI off
        {{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x50, 0xF7}, true, tool::kMasterVolume, 0x50},
        {{0x7F, 0x7F, 0x04, 0x01, 0x00}, false, 0, 0}, // cut short
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t first = 0, second = 0;
        // first and second are compared only when the message is kept. For master volume the last
        // data byte before 0xF7, 0x50, becomes second. A message without the closing 0xF7 is
        // refused.
        EXPECT_EQ(tool::ReadGeneralMidiSysex(c.bytes.data(), c.bytes.size(), first, second), c.kept);
        if (c.kept) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
        }
    }
}

TEST(GmSong, ABankWithoutTheKitIsRefused) {
    tool::PatchSet small;
    // 128 copies of the default patch, one per program and nothing past them. BuildGmSong throws
    // even though the file plays one melodic note and no drums.
    small.patches.resize(128, tool::DefaultPatch());
    small.globals = tool::DefaultGlobals();
    std::vector<std::string> warnings;
    EXPECT_THROW(BuildGmSong(midi({ev(0, 0x90, 60, 1)}), small, "x.mid", warnings),
                 tool::ToolError);
}

} // namespace
} // namespace minnow

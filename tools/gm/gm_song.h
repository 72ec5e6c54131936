// Songs from any General MIDI file, played on the built-in General MIDI bank: the
// programs a file uses are gathered into the song's patch bank, the drum channel is
// spread over the kit's patches, and the controllers a General MIDI file relies on
// are turned into what the synthesizer reads.
#pragma once

#include "format/song_writer.h"
#include "tools/compose/midi_reader.h"
#include "tools/compose/patch_text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace minnow::tool {

// The bank's patch file as built into the tool (tools/gm/gm_bank.toml).
std::string_view GmBankText();

// The bank parsed once: programs 0..127 are the General MIDI programs, and the
// drum kit's patches follow them.
const PatchSet& GmBank();

inline constexpr int kGmPrograms = 128;
inline constexpr int kDrumChannel = 9; // MIDI channel 10

// The drum kit's sound families, each a patch of the bank after the 128 programs,
// in the order in which they get a channel of their own.
enum class DrumFamily : uint8_t { Kick, Snare, HiHat, Tom, Cymbal, Percussion };
inline constexpr int kDrumFamilies = 6;
// Patch of the bank that plays every family on the drum channel when the file
// leaves too few channels free for the families it uses; the family patches follow.
inline constexpr int kGmKitPatch = kGmPrograms;
inline constexpr int kGmFamilyPatch = kGmKitPatch + 1;
inline constexpr int kGmBankPatches = kGmFamilyPatch + kDrumFamilies;

// The controller slots of the bank's patches besides controller 1 (modulation wheel,
// vibrato) and controller 7 (volume, expression and master volume combined).
inline constexpr int kPressureSlot = 2;  // channel pressure: vibrato or loudness
inline constexpr int kPanSlot = 3;       // MIDI controller 10
inline constexpr int kReverbSlot = 4;    // MIDI controller 91, the reverb send
inline constexpr int kChorusSlot = 5;    // MIDI controller 93, the channel's modulated delay
inline constexpr int kSoundOffSlot = 6;  // 127 after all sound off: releases end at once

// Pitch bends reach the engine as the bend the channel sounds, range and tuning
// included: (value - 8192) / 128 semitones, which the programs' routing of the
// pitch source (13) to voiceTranspose, at amount 96, turns back into semitones.
inline constexpr int kPitchStepsPerSemitone = 128;

struct DrumKey {
    DrumFamily family;
    uint8_t familyNote; // note played on the family's patch
    uint8_t kitNote;    // note played on the whole-kit patch
};

// The drum key's sound, or nullptr for a key the kit does not have.
const DrumKey* FindDrumKey(uint8_t key);

// Controller 7 value the synthesizer gets for MIDI volume, expression and the
// master volume: the General MIDI curve, gain = (volume/127 · expression/127 ·
// master/127)², on the 0..127 scale.
uint8_t GmVolumeSlot(uint8_t volume, uint8_t expression, uint8_t master = 127);

// The song of `midi` on `bank` (GmBank(), or a patch set of the same layout).
// Throws ToolError, naming `midiName`, for what the song format cannot hold.
// Adds one warning per kind of message that is dropped or changed.
SongData BuildGmSong(const MidiFile& midi, const PatchSet& bank, const std::string& midiName,
                     std::vector<std::string>& warnings);

} // namespace minnow::tool

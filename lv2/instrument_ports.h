// The instrument's outside contract, shared by the plugin and the program that
// writes its Turtle description: its URIs and its ports in index order.
#pragma once

#include <cstdint>

namespace minnow::lv2 {

inline constexpr char kPluginUri[] = "urn:minnow:instrument";
// Parameters a host sets with patch:Set and shows as file choosers.
inline constexpr char kPatchFileUri[] = "urn:minnow:patchFile";
inline constexpr char kSavePatchesUri[] = "urn:minnow:savePatches";
// What a saved state holds: the sounds as patch text, and whether they have the
// General MIDI bank's layout.
inline constexpr char kPatchTextUri[] = "urn:minnow:patchText";
inline constexpr char kGeneralMidiUri[] = "urn:minnow:generalMidi";

inline constexpr uint32_t kControlPort = 0; // atom sequence in: MIDI and patch:Set
inline constexpr uint32_t kLeftPort = 1;
inline constexpr uint32_t kRightPort = 2;
inline constexpr uint32_t kSeedPort = 3;
inline constexpr uint32_t kEditChannelPort = 4; // 1..16
inline constexpr uint32_t kFirstParameterPort = 5;
// The 84 parameter bytes of a patch in byte order, then its polyphony.
inline constexpr int kPatchParameterCount = 85;
inline constexpr int kPolyphonyParameter = 84;
inline constexpr uint32_t kPortCount = kFirstParameterPort + kPatchParameterCount;

} // namespace minnow::lv2

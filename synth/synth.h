// The synthesizer's outside interface, as the player drives it: initialise with a
// patch bank, take the global effect settings, take event buffers, render frames.
#pragma once

#include <cstdint>

namespace minnow {

// Clears and initialises the whole engine for a patch bank (read in place, must
// outlive the engine's use) and a sample rate in Hz.
void engineInit(const uint8_t* patchBank, int32_t sampleRate);

// Takes the 22 bytes of the song's global settings for the master section.
void engineSetGlobals(const uint8_t* globalSettings);

// Decodes one event buffer of channel messages, ended by kEndOfEvents.
void ProcessEvents(const uint8_t* events);

// Writes `frames` interleaved stereo float frames (left first) to `out`.
void engineRender(float* out, uint32_t frames);

// The byte that ends an event buffer; never a message.
inline constexpr uint8_t kEndOfEvents = 0xFD;

} // namespace minnow

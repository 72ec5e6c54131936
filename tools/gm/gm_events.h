// What one MIDI channel message becomes on the General MIDI bank: volume and
// expression on the General MIDI curve, pan moved to its slot, the modulation wheel,
// the sustain pedal holding note-offs, and drum keys played on the kit's patches.
// Songs built from General MIDI files and the live instrument both go through it,
// message by message, so that they follow and drop the same things.
#pragma once

#include "format/song_image.h"
#include "tools/compose/engine_events.h"

#include <array>
#include <cstdint>

namespace minnow::tool {

// Where the bank's sounds play: which channels carry notes at all, the channel of
// each drum family and the patch of the drum channel. Program events name patches
// of the bank (0..127 the General MIDI programs, then the kit's patches); the sink
// maps them to the programs of its own bank.
struct GmLayout {
    std::array<bool, kChannels> hasNotes{};
    std::array<int, 6> familyChannel{}; // per DrumFamily
    int drumChannelPatch = 0;
    // The channels the drum channel's controllers reach, the drum channel first;
    // empty when the drum channel has no notes.
    std::array<int, 7> drumChannels{};
    int drumChannelCount = 0;

    bool kitPatchPlays() const;
};

// The layout of live playing, where any channel may play next: every channel
// carries notes and the drum channel plays every family on the whole-kit patch.
GmLayout LiveGmLayout();

// What became of a message.
enum class GmFate : uint8_t {
    Carried,
    SilentChannel,      // a channel without notes
    UnknownDrumKey,     // a drum key the kit has no sound for
    DrumProgramChange,  // the bank has one kit
    Controller,         // a controller the bank does not follow
    PitchBend,
    KeyPressure,
    ChannelPressure,
};

// Translates the messages of one performance in order; keeps each channel's
// volume, expression, pan, modulation and pedal. Allocates nothing.
class GmTranslator {
  public:
    explicit GmTranslator(const GmLayout& layout);

    // The start values at the first tick: the drum patches, General MIDI's default
    // volume and the centre pan on every channel that plays.
    void start(EngineEventSink& out);

    GmFate message(uint8_t status, uint8_t first, uint8_t second, EngineEventSink& out);

    // Note-offs that a pedal still holds on `channel`, all of them.
    bool holdsNotes(int channel) const;
    void releaseHeld(int channel, EngineEventSink& out);

  private:
    struct ChannelState {
        uint8_t volume;
        uint8_t expression;
        uint8_t pan;
        uint8_t modulation;
        bool pedal;
        std::array<uint16_t, 128> heldOffs; // note-offs per key waiting for the pedal
    };

    void releaseKey(int channel, int key, EngineEventSink& out);

    GmLayout layout_;
    std::array<ChannelState, kChannels> state_;
};

} // namespace minnow::tool

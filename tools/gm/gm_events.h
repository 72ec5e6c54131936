// What one MIDI message becomes on the General MIDI bank: volume, expression and
// master volume on the General MIDI curve, pan, sends and channel pressure moved to
// their slots, the modulation wheel, pitch bends with their range and the tuning
// (registered parameters), the sustain pedal holding note-offs, the channel mode
// messages, General MIDI System On, and drum keys played on the kit's patches.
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
    DrumPitchBend,      // the kit keeps its tuning
    KeyPressure,
};

// Translates the messages of one performance in order; keeps each channel's
// volume, expression, pan, modulation and pedal. Allocates nothing.
class GmTranslator {
  public:
    explicit GmTranslator(const GmLayout& layout);

    // The start values at the first tick: the drum patches, General MIDI's default
    // volume and the centre pan on every channel that plays.
    void start(EngineEventSink& out);

    // A channel message (status 0x80..0xEF) or a system message as the MIDI reader
    // gives it (status kSystemMessage; ReadGeneralMidiSysex reads a live one).
    GmFate message(uint8_t status, uint8_t first, uint8_t second, EngineEventSink& out);

    // Note-offs that a pedal still holds on `channel`, all of them.
    bool holdsNotes(int channel) const;
    void releaseHeld(int channel, EngineEventSink& out);

  private:
    struct ChannelState {
        uint8_t program;
        uint8_t volume;
        uint8_t expression;
        uint8_t pan;
        uint8_t modulation;
        uint8_t pressure;
        uint8_t reverb;
        uint8_t chorus;
        bool pedal;
        bool soundOff;    // the sound-off slot stands at 127
        uint16_t bend;    // 14 bits, centre 8192
        uint16_t sentBend; // the engine's bend as last sent
        uint16_t parameter; // registered parameter number selected, 14 bits
        uint8_t bendRange;  // semitones
        uint8_t bendRangeCents;
        uint16_t fineTuning;  // 14 bits, centre 8192: -1 .. +1 semitone
        uint8_t coarseTuning; // semitones + 64
        std::array<uint16_t, 128> heldOffs; // note-offs per key waiting for the pedal
        std::array<uint16_t, 128> sounding; // note-ons per key not yet ended
    };

    void resetChannel(int channel);
    void sendChannel(int channel, bool programChanged, EngineEventSink& out);
    GmFate controller(int channel, uint8_t number, uint8_t value, EngineEventSink& out);
    void dataEntry(int channel, uint8_t value, bool coarse, EngineEventSink& out);
    void sendBend(int channel, EngineEventSink& out);
    void sendVolume(int channel, EngineEventSink& out);
    void toTargets(int channel, uint8_t slot, uint8_t value, EngineEventSink& out);
    void noteOff(int channel, int key, EngineEventSink& out);
    void releaseKey(int channel, int key, EngineEventSink& out);

    GmLayout layout_;
    uint8_t masterVolume_ = 127;
    std::array<ChannelState, kChannels> state_;
};

} // namespace minnow::tool

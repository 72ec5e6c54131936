// What one MIDI channel message becomes for the synthesizer. A song built from a
// MIDI file and the live instrument turn messages into engine events through these
// same functions, so that whatever a rendered song follows or drops, the instrument
// follows or drops too.
#pragma once

#include <cstdint>

namespace minnow::tool {

// Receives the engine events of a message; the caller knows the time they fall on.
// Channels are the synthesizer's 0..15, controller numbers its slots 1..7.
class EngineEventSink {
  public:
    virtual void note(int channel, uint8_t key, uint8_t velocity) = 0; // velocity 0 ends it
    virtual void program(int channel, uint8_t program) = 0;
    virtual void controller(int channel, uint8_t number, uint8_t value) = 0;
    virtual void pitchBend(int channel, uint8_t first, uint8_t second) = 0;

  protected:
    ~EngineEventSink() = default;
};

// What became of a message on a patch file's bank.
enum class MessageFate : uint8_t {
    Carried,
    KeyPressure,     // dropped
    ChannelPressure, // dropped
    Controller,      // a controller outside 1..7, dropped
    SystemMessage,   // General MIDI On or master volume, dropped
};

// The engine events of a channel message (status 0x80..0xEF, or a system message
// as the MIDI reader gives it) played on a patch file's bank: notes (a note-off as velocity 0), program changes, controllers 1 to
// 7 and pitch bends, as they are. Allocates nothing.
MessageFate PatchBankEvents(uint8_t status, uint8_t first, uint8_t second, EngineEventSink& out);

} // namespace minnow::tool

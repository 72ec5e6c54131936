// Standard MIDI File reader (formats 0 and 1, also inside a RIFF RMID file): channel
// messages with their ticks, the General MIDI system-exclusive messages among them,
// the tempo changes and the time signatures. Running status is followed; other sysex
// and meta events are skipped. Every fault is reported with its byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace minnow::tool {

struct MidiChannelEvent {
    uint32_t tick = 0;
    size_t offset = 0;  // byte offset of the message in the file
    uint8_t status = 0; // 0x80..0xEF, or kSystemMessage
    uint8_t first = 0;
    uint8_t second = 0; // 0 for one-byte messages
};

// A system-exclusive message that General MIDI defines, as an event of status
// kSystemMessage: `first` says which, `second` carries its value.
inline constexpr uint8_t kSystemMessage = 0xF0;
enum SystemMessage : uint8_t {
    kGeneralMidiOn = 1, // General MIDI System On (Level 1 or 2): every channel to its defaults
    kMasterVolume = 2,  // master volume; `second` holds its coarse value, 0..127
};

// Reads the bytes of a system-exclusive message after its 0xF0 (the closing 0xF7
// may follow or not): true for a General MIDI System On or a master volume message,
// with its event's `first` and `second`.
bool ReadGeneralMidiSysex(const uint8_t* bytes, size_t size, uint8_t& first, uint8_t& second);

struct MidiTempoChange {
    uint32_t tick = 0;
    size_t offset = 0;
    uint32_t microsPerQuarter = 0;
};

struct MidiTimeSignature {
    uint32_t tick = 0;
    size_t offset = 0;
    uint8_t numerator = 0;
    uint8_t denominatorPower = 0; // the denominator is 2 to this power
    uint8_t clocksPerClick = 0;
    uint8_t thirtySecondsPerQuarter = 0;
};

struct MidiFile {
    uint16_t format = 0;
    uint16_t tracks = 0;
    uint16_t ticksPerQuarter = 0;
    // All lists in time order; events on one tick keep track order, then file order.
    std::vector<MidiChannelEvent> events;
    std::vector<MidiTempoChange> tempos;
    std::vector<MidiTimeSignature> signatures;
};

class MidiError : public std::runtime_error {
  public:
    MidiError(size_t offset, const std::string& problem)
        : std::runtime_error(problem), offset_(offset) {}
    size_t offset() const { return offset_; }

  private:
    size_t offset_;
};

// Whether the bytes begin as a RIFF file of form "RMID" does: a Standard MIDI File
// wrapped in a RIFF chunk, as some programs save one.
bool IsRmidFile(const uint8_t* data, size_t size);

// Throws MidiError for anything that is not a well-formed format 0 or 1 file with
// ticks-per-quarter-note timing, on its own or in an RMID wrapper; offsets count
// from the start of `data`, the wrapper included.
MidiFile ReadMidiFile(const uint8_t* data, size_t size);

} // namespace minnow::tool

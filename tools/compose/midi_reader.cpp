// Standard MIDI File reader.
#include "tools/compose/midi_reader.h"

#include <algorithm>
#include <cstdio>

namespace minnow::tool {

namespace {

// Each track's running tick sum is held in 64 bits and checked against this bound before it is
// narrowed to 32 bits in readTrack.
constexpr uint64_t kLastTick = 0xFFFFFFFEu; // all bits set is reserved by the player

// Formats a byte for error messages, as 0x3C. The eight-byte buffer fits the four characters and
// the terminator.
std::string hexByte(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

// Only called with channel statuses 0x80..0xEF, so the default case is reached by kind 0xE alone.
const char* messageName(uint8_t status) {
    switch (status >> 4) {
    case 0x8:
        return "note-off";
    case 0x9:
        return "note-on";
    case 0xA:
        return "key pressure";
    case 0xB:
        return "controller";
    case 0xC:
        return "program change";
    case 0xD:
        return "channel pressure";
    default:
        return "pitch bend";
    }
}

// A bounded cursor over [pos, end) of the file.
class Reader {
  public:
    Reader(const uint8_t* data, size_t pos, size_t end) : data_(data), pos_(pos), end_(end) {}

    size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ >= end_; }
    size_t left() const { return end_ - pos_; }

    uint8_t byte(const char* what) {
        if (pos_ >= end_) {
            throw MidiError(pos_, std::string("the track ends in the middle of ") + what);
        }
        return data_[pos_++];
    }

    // A variable-length quantity: at most four bytes of seven bits.
    uint32_t varLength(const char* what) {
        const size_t at = pos_;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte(what);
            // Seven bits per byte, most significant first: 0x81 0x00 gives 1 << 7 | 0 = 128. Four
            // bytes carry at most 28 bits.
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) {
                return value;
            }
        }
        // Reached when the fourth byte still has its continuation bit set. The error points at the
        // quantity's first byte.
        throw MidiError(at, std::string(what) + " is longer than four bytes");
    }

    void skip(uint32_t count, const char* what) {
        // Compared against left() rather than adding count to pos_, so a huge count cannot wrap
        // around.
        if (count > left()) {
            throw MidiError(pos_, std::string(what) + " of " + std::to_string(count) +
                                      " bytes runs past the end of its track (" +
                                      std::to_string(left()) + " bytes left)");
        }
        pos_ += count;
    }

  private:
    const uint8_t* data_;
    size_t pos_;
    size_t end_;
};

// Reads `bytes` bytes, most significant first: 0x07 0xA1 0x20 gives 500000.
uint32_t bigEndian(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

// Appends the events of one MTrk chunk's bytes [start, end) to midi's lists in file order, without
// sorting them. Tick and running status start afresh in each track.
void readTrack(const uint8_t* data, size_t start, size_t end, int track, MidiFile& midi) {
    Reader in(data, start, end);
    uint64_t tick = 0;
    uint8_t running = 0; // last channel status; meta and sysex events leave it alone
    while (!in.atEnd()) {
        tick += in.varLength("an event's time delta");
        // Event offsets point at the status byte, or at the first data byte under running status,
        // never at the delta.
        const size_t at = in.pos();
        if (tick > kLastTick) {
            throw MidiError(at, "track " + std::to_string(track) + ": the event at tick " +
                                    std::to_string(tick) + " lies beyond tick " +
                                    std::to_string(kLastTick));
        }
        const uint32_t t = static_cast<uint32_t>(tick);
        uint8_t status = in.byte("an event");
        // Running status: a data byte here repeats the last channel message's status.
        const bool reused = status < 0x80;
        if (reused) {
            if (running == 0) {
                throw MidiError(at, "data byte " + hexByte(status) +
                                        " where a status byte is needed (no earlier channel "
                                        "message to repeat)");
            }
            status = running;
        } else if (status < 0xF0) {
            running = status;
        }
        if (status < 0xF0) {
            MidiChannelEvent e;
            e.tick = t;
            e.offset = at;
            e.status = status;
            // Under running status, the byte already read as a status is the first data byte, at
            // `at`.
            e.first = reused ? data[at] : in.byte("a channel message");
            const int kind = status >> 4;
            // Program change and channel pressure carry one data byte and the other kinds carry
            // two. For the one-byte kinds, `second` stays 0.
            if (kind != 0xC && kind != 0xD) {
                e.second = in.byte("a channel message");
            }
            // Checks every data byte just read. A byte with its top bit set is rejected rather
            // than taken as a new status, so 0x90 0x3C 0x80 fails at the third byte.
            for (size_t p = reused ? at : at + 1; p < in.pos(); ++p) {
                if (data[p] & 0x80) {
                    throw MidiError(p, std::string("data byte ") + hexByte(data[p]) + " of a " +
                                           messageName(status) + " message has its top bit set");
                }
            }
            midi.events.push_back(e);
            continue;
        }
        // Skipping before the payload is read guarantees that its `length` bytes lie inside the
        // track. Only an 0xF0 payload is tried as a General MIDI message; 0xF7 escapes and other
        // sysex are dropped.
        if (status == 0xF0 || status == 0xF7) {
            const uint32_t length = in.varLength("a sysex length");
            const size_t payload = in.pos();
            in.skip(length, "a sysex event");
            MidiChannelEvent e;
            if (status == 0xF0 && ReadGeneralMidiSysex(data + payload, length, e.first, e.second)) {
                e.tick = t;
                e.offset = at;
                e.status = kSystemMessage;
                midi.events.push_back(e);
            }
            continue;
        }
        // System common and real-time statuses 0xF1..0xFE end the read with an error.
        if (status != 0xFF) {
            throw MidiError(at, "status byte " + hexByte(status) +
                                    " is not allowed in a MIDI file (only channel messages, "
                                    "sysex and meta events)");
        }
        const uint8_t type = in.byte("a meta event");
        const uint32_t length = in.varLength("a meta event's length");
        const size_t payload = in.pos();
        // As with sysex, the skip checks that the payload fits before any of its bytes are read
        // below.
        in.skip(length, "a meta event");
        if (type == 0x2F) {
            return; // end of track; anything after it in the chunk is not read
        }
        if (type == 0x51) {
            if (length != 3) {
                throw MidiError(at, "a tempo event holds " + std::to_string(length) +
                                        " bytes instead of 3");
            }
            // A tempo is three big-endian bytes of microseconds per quarter note.
            midi.tempos.push_back({t, at, bigEndian(data + payload, 3)});
        } else if (type == 0x58) {
            if (length != 4) {
                throw MidiError(at, "a time signature event holds " + std::to_string(length) +
                                        " bytes instead of 4");
            }
            midi.signatures.push_back(
                {t, at, data[payload], data[payload + 1], data[payload + 2], data[payload + 3]});
        }
    }
}

// stable_sort leaves events on one tick in insertion order. Tracks are read in turn, so that order
// is track order, then file order.
template <typename Event> void sortByTick(std::vector<Event>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
}

// The top byte is widened before the 24-bit shift, so that the shift happens in unsigned
// arithmetic.
uint32_t littleEndian(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The RIFF chunks of an RMID file, from byte 12 on: each a four-letter name, a
// little-endian size and that many bytes, padded to an even length. The Standard
// MIDI File is the "data" chunk; the others ("LIST" with the title and so on) say
// nothing the song needs. Returns where the data chunk's bytes begin; `size`
// becomes where they end.
size_t rmidData(const uint8_t* data, size_t& size) {
    // The RIFF size counts from byte 8. Capping it at the file size keeps the chunk walk inside
    // the buffer when the size field claims more.
    const size_t riffEnd = std::min<size_t>(size, 8 + static_cast<size_t>(littleEndian(data + 4)));
    for (size_t pos = 12; pos < riffEnd && riffEnd - pos >= 8;) {
        const size_t length = littleEndian(data + pos + 4);
        // Written as a subtraction so that a large length cannot overflow pos + 8 + length.
        if (length > riffEnd - pos - 8) {
            throw MidiError(pos + 4, "the RIFF chunk \"" +
                                         std::string(reinterpret_cast<const char*>(data + pos), 4) +
                                         "\" of " + std::to_string(length) +
                                         " bytes runs past the end of the RMID file (" +
                                         std::to_string(riffEnd - pos - 8) + " bytes left)");
        }
        if (std::equal(data + pos, data + pos + 4, "data")) {
            size = pos + 8 + length;
            return pos + 8;
        }
        // Odd-length chunks carry a pad byte: a 5-byte chunk at 12 moves pos to 12 + 8 + 5 + 1 =
        // 26.
        pos += 8 + length + (length & 1);
    }
    throw MidiError(12, "a RIFF RMID file without a \"data\" chunk, which would hold its "
                        "Standard MIDI File");
}

} // namespace

bool IsRmidFile(const uint8_t* data, size_t size) {
    return size >= 12 && std::equal(data, data + 4, "RIFF") &&
           std::equal(data + 8, data + 12, "RMID");
}

// Needs four bytes for the header and two sub-IDs. A device number above 0x7F is refused.
bool ReadGeneralMidiSysex(const uint8_t* bytes, size_t size, uint8_t& first, uint8_t& second) {
    // Universal messages: non-real-time 0x7E or real-time 0x7F, a device number
    // (0x7F: every device), then the sub-IDs.
    if (size < 4 || (bytes[0] != 0x7E && bytes[0] != 0x7F) || bytes[1] > 0x7F) {
        return false;
    }
    // Non-real-time sub-IDs 0x09 0x01 and 0x09 0x03 both map to kGeneralMidiOn, and the device
    // number is not compared.
    if (bytes[0] == 0x7E && bytes[2] == 0x09 && (bytes[3] == 0x01 || bytes[3] == 0x03)) {
        first = kGeneralMidiOn;
        second = 0;
        return true;
    }
    // Real-time 0x04 0x01 needs six bytes so that the coarse byte at index 5 exists, and that byte
    // must be a 7-bit value.
    if (bytes[0] == 0x7F && bytes[2] == 0x04 && bytes[3] == 0x01 && size >= 6 && bytes[5] <= 0x7F) {
        first = kMasterVolume;
        second = bytes[5]; // the fine byte (4) is below what the volume curve resolves
        return true;
    }
    return false;
}

// Validates the header and walks the chunks, reading the MTrk ones in order. It then sorts the
// merged lists by tick.
MidiFile ReadMidiFile(const uint8_t* data, size_t size) {
    // Every offset stays one in the whole file, the wrapper's bytes included.
    const size_t base = IsRmidFile(data, size) ? rmidData(data, size) : 0;
    // For a plain file base is 0. For RMID, base is the data chunk's start and size is its end, so
    // size - base cannot underflow.
    if (size - base < 4 || !std::equal(data + base, data + base + 4, "MThd")) {
        throw MidiError(base, base > 0 ? "the RMID file's data chunk does not begin with an "
                                         "MThd chunk, as a Standard MIDI File does"
                                       : "not a Standard MIDI File: it does not begin with an "
                                         "MThd chunk");
    }
    if (size - base < 14) {
        throw MidiError(size, "the file ends after " + std::to_string(size) +
                                  " bytes, inside its MThd header chunk (14 bytes at least)");
    }
    const uint32_t headerLength = bigEndian(data + base + 4, 4);
    // A header longer than 6 bytes is accepted, and its extra bytes are stepped over when pos is
    // set below.
    if (headerLength < 6 || headerLength > size - base - 8) {
        throw MidiError(base + 4, "the header chunk claims " + std::to_string(headerLength) +
                                      " bytes; it needs at least 6 and the file has " +
                                      std::to_string(size - base - 8) + " after its chunk header");
    }
    MidiFile midi;
    midi.format = static_cast<uint16_t>(bigEndian(data + base + 8, 2));
    midi.tracks = static_cast<uint16_t>(bigEndian(data + base + 10, 2));
    const uint16_t division = static_cast<uint16_t>(bigEndian(data + base + 12, 2));
    if (midi.format > 1) {
        throw MidiError(base + 8, "format " + std::to_string(midi.format) +
                                      " is not supported; only formats 0 and 1 are");
    }
    if (midi.format == 0 && midi.tracks != 1) {
        throw MidiError(base + 10, "a format 0 file has exactly one track, this one announces " +
                                       std::to_string(midi.tracks));
    }
    // The top bit of the division marks SMPTE timing; otherwise the division is ticks per quarter
    // note.
    if (division & 0x8000) {
        throw MidiError(base + 12, "timing in SMPTE frames is not supported; the song needs "
                                   "ticks per quarter note");
    }
    if (division == 0) {
        throw MidiError(base + 12, "0 ticks per quarter note");
    }
    midi.ticksPerQuarter = division;

    size_t pos = base + 8 + static_cast<size_t>(headerLength);
    int track = 0;
    // Only MTrk chunks count toward the announced number of tracks. Other chunks are skipped but
    // must still fit in the file.
    while (track < midi.tracks) {
        if (size - pos < 8) {
            throw MidiError(pos, "the header announces " + std::to_string(midi.tracks) +
                                     " tracks but the file ends after " + std::to_string(track));
        }
        const uint32_t length = bigEndian(data + pos + 4, 4);
        if (length > size - pos - 8) {
            throw MidiError(pos + 4, "a chunk of " + std::to_string(length) +
                                         " bytes runs past the end of the file (" +
                                         std::to_string(size - pos - 8) + " bytes left)");
        }
        if (std::equal(data + pos, data + pos + 4, "MTrk")) {
            readTrack(data, pos + 8, pos + 8 + length, track, midi);
            ++track;
        }
        pos += 8 + static_cast<size_t>(length); // chunks of other kinds are skipped
    }
    // Sorting after the last track merges the per-track lists into one time order.
    sortByTick(midi.events);
    sortByTick(midi.tempos);
    sortByTick(midi.signatures);
    return midi;
}

} // namespace minnow::tool

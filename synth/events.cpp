// Event decoding and voice allocation.
#include "synth/engine.h"
#include "synth/float_mode.h"

namespace minnow {

namespace {

constexpr uint8_t kStatusBit = 0x80;

// Data bytes of each message kind, by the status byte's high nibble (8 to F).
constexpr int kDataBytes[8] = {2, 2, 2, 2, 1, 1, 2, 0};

constexpr float kPitchBendScale = 1.0f / 64.0f;

uint8_t polyphonyOf(int channel) {
    const uint8_t* patch = patchOfProgram(engine.patchBank, engine.controls[channel].program());
    return patch[kPolyphonyOffset];
}

bool released(int v) { return engine.voices[v].gate == 0; }

// Of the voices that `accept` admits, the one with the smallest stamp, or -1.
template <typename Accept> int oldest(Accept accept) {
    int chosen = -1;
    for (int v = 0; v < kVoices; ++v) {
        if (accept(v) && (chosen < 0 || engine.voiceStamp[v] < engine.voiceStamp[chosen])) {
            chosen = v;
        }
    }
    return chosen;
}

int chooseVoice(int channel) {
    const uint32_t limit = polyphonyOf(channel);
    uint32_t owned = 0;
    for (int v = 0; v < kVoices; ++v) {
        owned += engine.voiceMap[v] == channel;
    }
    if (owned < limit) {
        for (int v = 0; v < kVoices; ++v) {
            if (engine.voiceMap[v] < 0) {
                return v;
            }
        }
        const int victim = oldest([](int v) { return released(v); });
        return victim >= 0 ? victim : oldest([](int) { return true; });
    }
    // At its limit a channel only reuses its own voices; with a limit of 0 it owns
    // none, and the note is dropped.
    const int victim = oldest([channel](int v) { return engine.voiceMap[v] == channel && released(v); });
    return victim >= 0 ? victim : oldest([channel](int v) { return engine.voiceMap[v] == channel; });
}

void noteOff(int channel, uint8_t note) {
    for (int v = 0; v < kVoices; ++v) {
        Voice& voice = engine.voices[v];
        if (engine.voiceMap[v] == channel && voice.note == note && voice.gate) {
            voiceRelease(voice);
            return;
        }
    }
}

void noteOn(int channel, uint8_t note, uint8_t velocity) {
    if (velocity == 0) {
        noteOff(channel, note);
        return;
    }
    const int v = chooseVoice(channel);
    if (v < 0) {
        return;
    }
    engine.voiceMap[v] = channel;
    engine.voiceStamp[v] = engine.noteSerial++;
    // A new note sounds at the bend as it stands; only held notes glide.
    engine.voicePitch[v] = engine.pitchBend[channel];
    voiceUpdateParams(v);
    voiceStartNote(engine.voices[v], note, velocity);
    // The note start recomputed the oscillators' pitch from the new note: the next
    // update sets every unit afresh.
    engine.voiceCache[v].valid = 0;
}

void programChange(int channel, uint8_t program) {
    ChannelControls& controls = engine.controls[channel];
    program &= 0x7F;
    if (program != controls.program()) {
        controls.bytes[0] = program;
        for (int v = 0; v < kVoices; ++v) {
            if (engine.voiceMap[v] == channel) {
                engine.voiceMap[v] = -1;
            }
        }
    }
    for (int number = 1; number <= 6; ++number) {
        controls.bytes[number] = 0; // controller 7, the volume, survives
    }
}

} // namespace

void ProcessEvents(const uint8_t* events) {
    EngineFloatMode mode;
    const uint8_t* p = events;
    for (;;) {
        if (*p & kStatusBit) {
            if (*p == kEndOfEvents) {
                return;
            }
            engine.runningStatus = *p++;
        }
        if (engine.runningStatus == 0) {
            return;
        }
        const uint8_t status = static_cast<uint8_t>(engine.runningStatus);
        const int channel = status & 0x0F;
        const int kind = status >> 4;
        if (kind == 0xF) {
            // System messages carry no data; stray data bytes after one are skipped
            // up to the next status byte, or the decoder would stand still on them.
            while (!(*p & kStatusBit)) {
                ++p;
            }
            continue;
        }
        // A message cut short by the end byte is dropped: the end byte is never read
        // as data, and nothing past it is read at all.
        const int count = kDataBytes[kind - 8];
        if (p[0] == kEndOfEvents || (count == 2 && p[1] == kEndOfEvents)) {
            return;
        }
        const uint8_t first = p[0];
        const uint8_t second = count == 2 ? p[1] : 0;
        p += count;
        switch (kind) {
        case 0x8:
            noteOff(channel, first);
            break;
        case 0x9:
            noteOn(channel, first, second);
            break;
        case 0xB:
            if (first >= 1 && first <= 7) {
                engine.controls[channel].bytes[first] = second;
            }
            break;
        case 0xC:
            programChange(channel, first);
            break;
        case 0xE:
            // 14 bits, centre 8192: the pitch source runs from -128 to +127.98.
            engine.pitchBend[channel] = static_cast<float>((second << 7 | first) - 8192) * kPitchBendScale;
            break;
        default: // key pressure and channel pressure change nothing
            break;
        }
    }
}

} // namespace minnow

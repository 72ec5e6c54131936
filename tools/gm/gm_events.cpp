// MIDI messages to engine events on the General MIDI bank.
#include "tools/gm/gm_events.h"

#include "tools/gm/gm_song.h"

#include <algorithm>
#include <cmath>

namespace minnow::tool {

namespace {

// General MIDI's power-on values.
constexpr uint8_t kDefaultVolume = 100;
constexpr uint8_t kDefaultPan = 64;
constexpr uint8_t kDefaultExpression = 127;
constexpr uint8_t kDefaultReverb = 40;
// Centre of the 14-bit range 0..16383; fine tuning uses the same centre.
constexpr uint16_t kBendCentre = 8192;
constexpr uint8_t kDefaultBendRange = 2;
// Data entry caps the coarse bend range here, in semitones.
constexpr uint8_t kMaxBendRange = 24;
// Coarse tuning is a 7-bit semitone offset centred on this value.
constexpr uint8_t kTuningCentre = 64;
constexpr uint16_t kNullParameter = 0x3FFF; // registered parameter 127/127: none selected
constexpr uint8_t kPedalDown = 64; // controller 64 at or above this holds the notes
// Value sent to the sound-off slot to cut every sound on the targets.
constexpr uint8_t kSoundCut = 127;

// Controller numbers.
constexpr uint8_t kModulation = 1;
constexpr uint8_t kDataEntry = 6;
constexpr uint8_t kVolume = 7;
constexpr uint8_t kPan = 10;
constexpr uint8_t kExpression = 11;
constexpr uint8_t kDataEntryFine = 38;
constexpr uint8_t kSustainPedal = 64;
constexpr uint8_t kReverbDepth = 91;
constexpr uint8_t kChorusDepth = 93;
constexpr uint8_t kNonRegisteredFine = 98;
constexpr uint8_t kNonRegisteredCoarse = 99;
constexpr uint8_t kRegisteredFine = 100;
constexpr uint8_t kRegisteredCoarse = 101;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kResetControllers = 121;
constexpr uint8_t kLocalControl = 122;
constexpr uint8_t kAllNotesOff = 123; // 124 to 127, the mode changes, end the notes too

// Registered parameters.
constexpr uint16_t kBendRangeParameter = 0;
constexpr uint16_t kFineTuningParameter = 1;
constexpr uint16_t kCoarseTuningParameter = 2;

} // namespace

// When the drum channel plays the whole-kit patch, drum keys on it use their kit note rather than
// their family note.
bool GmLayout::kitPatchPlays() const { return drumChannelPatch == kGmKitPatch; }

// Every channel counts as having notes and every drum family is routed to the drum channel, which
// plays the whole kit, so every drum note-on is sent as its kit note there.
GmLayout LiveGmLayout() {
    GmLayout layout;
    layout.hasNotes.fill(true);
    layout.familyChannel.fill(kDrumChannel);
    layout.drumChannelPatch = kGmKitPatch;
    layout.drumChannels[0] = kDrumChannel;
    layout.drumChannelCount = 1;
    return layout;
}

// resetChannel leaves sentBend and soundOff alone, so they are set here; with sentBend centred,
// sendBend emits nothing until the computed bend moves off centre.
GmTranslator::GmTranslator(const GmLayout& layout) : layout_(layout) {
    for (int ch = 0; ch < kChannels; ++ch) {
        resetChannel(ch);
        state_[ch].sentBend = kBendCentre; // the engine starts centred
        state_[ch].soundOff = false;
    }
}

// Every controller and parameter to its power-on value; notes and the pedal's held
// note-offs are left to the caller.
void GmTranslator::resetChannel(int channel) {
    ChannelState& s = state_[channel];
    s.program = 0;
    s.volume = kDefaultVolume;
    s.expression = kDefaultExpression;
    s.pan = kDefaultPan;
    s.modulation = 0;
    s.pressure = 0;
    s.reverb = kDefaultReverb;
    s.chorus = 0;
    s.pedal = false;
    s.bend = kBendCentre;
    s.parameter = kNullParameter;
    s.bendRange = kDefaultBendRange;
    s.bendRangeCents = 0;
    // Fine tuning is a 14-bit value, so its centre is 8192 rather than 64.
    s.fineTuning = kBendCentre;
    s.coarseTuning = kTuningCentre;
    s.heldOffs.fill(0);
    s.sounding.fill(0);
}

// Only channels with notes, or listed as drum targets, are set up. A program goes to the drum
// channel and to channels borrowed only for drum families; melodic channels keep the engine's
// initial program. A borrowed channel takes the family patch of the family routed to it (the last
// such family if several share it), otherwise the drum channel's patch.
void GmTranslator::start(EngineEventSink& out) {
    const int* drums = layout_.drumChannels.data();
    const int* drumsEnd = drums + layout_.drumChannelCount;
    for (int ch = 0; ch < kChannels; ++ch) {
        const bool drumChannel = std::find(drums, drumsEnd, ch) != drumsEnd;
        if (!layout_.hasNotes[ch] && !drumChannel) {
            continue;
        }
        if (ch == kDrumChannel || !layout_.hasNotes[ch]) {
            int patch = layout_.drumChannelPatch;
            for (int f = 0; f < kDrumFamilies; ++f) {
                if (layout_.familyChannel[f] == ch && ch != kDrumChannel) {
                    patch = kGmFamilyPatch + f;
                }
            }
            out.program(ch, static_cast<uint8_t>(patch));
        }
        // Volume and expression are folded into the one volume slot; the master volume is left at
        // its default here.
        out.controller(ch, kVolume, GmVolumeSlot(kDefaultVolume, kDefaultExpression));
        out.controller(ch, kPanSlot, kDefaultPan);
        out.controller(ch, kReverbSlot, kDefaultReverb);
    }
}

bool GmTranslator::holdsNotes(int channel) const {
    const auto& held = state_[channel].heldOffs;
    // True while the sustain pedal is holding back at least one note-off on the channel.
    return std::any_of(held.begin(), held.end(), [](uint16_t n) { return n != 0; });
}

void GmTranslator::releaseKey(int channel, int key, EngineEventSink& out) {
    // The reference counts the held note-offs down to zero, sending one note-off for each, so a
    // key struck twice under the pedal gets two.
    for (uint16_t& n = state_[channel].heldOffs[key]; n > 0; --n) {
        out.note(channel, static_cast<uint8_t>(key), 0);
    }
}

void GmTranslator::releaseHeld(int channel, EngineEventSink& out) {
    for (int key = 0; key < 128; ++key) {
        releaseKey(channel, key, out);
    }
}

// A note-off of a melodic channel: a held pedal keeps the note sounding.
void GmTranslator::noteOff(int channel, int key, EngineEventSink& out) {
    ChannelState& s = state_[channel];
    // The count never goes below zero, so a stray note-off changes nothing in it but still reaches
    // the engine or the held list.
    if (s.sounding[key] > 0) {
        --s.sounding[key];
    }
    if (s.pedal) {
        // The note-off is counted rather than sent, and goes out when the pedal lifts, on All
        // Sound Off or when the key is struck again.
        ++s.heldOffs[key];
    } else {
        out.note(channel, static_cast<uint8_t>(key), 0);
    }
}

// The song channels that a MIDI channel's controllers reach: the drum channel's
// reach every channel its families play on.
void GmTranslator::toTargets(int channel, uint8_t slot, uint8_t value, EngineEventSink& out) {
    if (channel != kDrumChannel) {
        out.controller(channel, slot, value);
        return;
    }
    for (int t = 0; t < layout_.drumChannelCount; ++t) {
        out.controller(layout_.drumChannels[t], slot, value);
    }
}

void GmTranslator::sendVolume(int channel, EngineEventSink& out) {
    const ChannelState& s = state_[channel];
    toTargets(channel, kVolume, GmVolumeSlot(s.volume, s.expression, masterVolume_), out);
}

// The bend the channel sounds: the wheel over its range, plus the tuning.
void GmTranslator::sendBend(int channel, EngineEventSink& out) {
    // Example: wheel at 16383 with range 2 gives about +2 semitones; coarse tuning 66 adds 2 more;
    // fine tuning at 0 subtracts 1; the sum times kPitchStepsPerSemitone is offset from 8192,
    // clamped to 0..16383, and sent as a 7-bit low byte then high byte only if it differs from the
    // last value sent.
    ChannelState& s = state_[channel];
    if (channel == kDrumChannel) {
        return;
    }
    // Range 2 with 50 cents gives 2.5 semitones at full deflection.
    const double range = s.bendRange + s.bendRangeCents / 100.0;
    // Fine tuning spans about ±1 semitone over its 14-bit range, which is why it is divided by
    // 8192 with no range factor.
    const double semitones = (s.bend - kBendCentre) / 8192.0 * range + (s.coarseTuning - kTuningCentre) +
                             (s.fineTuning - kBendCentre) / 8192.0;
    const long steps = std::lround(semitones * kPitchStepsPerSemitone);
    const uint16_t value = static_cast<uint16_t>(std::clamp(kBendCentre + steps, 0L, 16383L));
    if (value != s.sentBend) {
        s.sentBend = value;
        out.pitchBend(channel, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7));
    }
}

// Everything the engine holds of a channel, after General MIDI System On. The
// program goes only when it changes: a second program change on one tick would
// come after the tick's controllers and clear them.
void GmTranslator::sendChannel(int channel, bool programChanged, EngineEventSink& out) {
    // The drum channel gets no program or modulation; the sound-off slot is cleared and soundOff
    // reset so a later All Sound Off cuts again.
    ChannelState& s = state_[channel];
    if (channel != kDrumChannel) {
        if (programChanged) {
            out.program(channel, s.program);
        }
        out.controller(channel, kModulation, s.modulation);
    }
    sendVolume(channel, out);
    toTargets(channel, kPanSlot, s.pan, out);
    toTargets(channel, kPressureSlot, s.pressure, out);
    toTargets(channel, kReverbSlot, s.reverb, out);
    toTargets(channel, kChorusSlot, s.chorus, out);
    toTargets(channel, kSoundOffSlot, 0, out);
    s.soundOff = false;
    sendBend(channel, out);
}

// Coarse is controller 6, fine controller 38. The bend range's coarse part is capped at 24
// semitones and its cents at 99; fine tuning's coarse byte sets the upper 7 bits and its fine byte
// the lower 7; a fine byte for coarse tuning is ignored but still resends the bend.
void GmTranslator::dataEntry(int channel, uint8_t value, bool coarse, EngineEventSink& out) {
    ChannelState& s = state_[channel];
    switch (s.parameter) {
    case kBendRangeParameter:
        if (coarse) {
            s.bendRange = std::min(value, kMaxBendRange);
        } else {
            s.bendRangeCents = std::min<uint8_t>(value, 99);
        }
        break;
    case kFineTuningParameter:
        s.fineTuning = coarse ? static_cast<uint16_t>(value << 7 | (s.fineTuning & 0x7F))
                              : static_cast<uint16_t>((s.fineTuning & 0x3F80) | value);
        break;
    case kCoarseTuningParameter:
        if (coarse) {
            s.coarseTuning = value;
        }
        break;
    default:
        return; // no parameter selected, or one the bank has no use for
    }
    sendBend(channel, out);
}

GmFate GmTranslator::controller(int ch, uint8_t number, uint8_t value, EngineEventSink& out) {
    // Unhandled controller numbers below 123 are returned as Controller with nothing sent;
    // everything handled returns Carried.
    ChannelState& s = state_[ch];
    const bool drums = ch == kDrumChannel;
    switch (number) {
    case kModulation:
        s.modulation = value;
        if (!drums) {
            out.controller(ch, kModulation, value);
        }
        return GmFate::Carried;
    case kVolume:
        s.volume = value;
        sendVolume(ch, out);
        return GmFate::Carried;
    case kExpression:
        s.expression = value;
        sendVolume(ch, out);
        return GmFate::Carried;
    case kPan:
        s.pan = value;
        toTargets(ch, kPanSlot, value, out);
        return GmFate::Carried;
    case kReverbDepth:
        s.reverb = value;
        toTargets(ch, kReverbSlot, value, out);
        return GmFate::Carried;
    case kChorusDepth:
        s.chorus = value;
        toTargets(ch, kChorusSlot, value, out);
        return GmFate::Carried;
    case kSustainPedal:
        if (!drums) {
            const bool down = value >= kPedalDown;
            if (s.pedal && !down) {
                releaseHeld(ch, out);
            }
            s.pedal = down;
        }
        return GmFate::Carried;
    case kRegisteredCoarse:
        // The parameter number is kept as 14 bits, coarse in the upper 7: coarse 0 and fine 0
        // select the bend range, 127 and 127 select none.
        s.parameter = static_cast<uint16_t>(value << 7 | (s.parameter & 0x7F));
        return GmFate::Carried;
    case kRegisteredFine:
        s.parameter = static_cast<uint16_t>((s.parameter & 0x3F80) | value);
        return GmFate::Carried;
    case kNonRegisteredFine:
    case kNonRegisteredCoarse:
        // A non-registered parameter: the data entries that follow are not ours.
        s.parameter = kNullParameter;
        return GmFate::Carried;
    case kDataEntry:
    case kDataEntryFine:
        dataEntry(ch, value, number == kDataEntry, out);
        return GmFate::Carried;
    // Volume, pan, reverb and chorus keep their values; modulation and pressure are zeroed on
    // every target, held note-offs are released and the bend is recomputed from a centred wheel.
    case kResetControllers:
        s.expression = kDefaultExpression;
        s.modulation = 0;
        s.pressure = 0;
        s.bend = kBendCentre;
        s.parameter = kNullParameter;
        if (s.pedal && !drums) {
            releaseHeld(ch, out);
        }
        s.pedal = false;
        toTargets(ch, kModulation, 0, out);
        toTargets(ch, kPressureSlot, 0, out);
        sendVolume(ch, out);
        sendBend(ch, out);
        return GmFate::Carried;
    case kAllSoundOff:
        // Every note ends, pedal or not, and the releases end at once.
        if (!drums) {
            // Sounding notes are moved into the held counts so releaseHeld sends a note-off for
            // each, then the counts are clear.
            for (int key = 0; key < 128; ++key) {
                s.heldOffs[key] = static_cast<uint16_t>(s.heldOffs[key] + s.sounding[key]);
                s.sounding[key] = 0;
            }
            releaseHeld(ch, out);
        }
        // The cut is sent once and stays until a note-on, program change or System On clears it.
        if (!s.soundOff) {
            toTargets(ch, kSoundOffSlot, kSoundCut, out);
            s.soundOff = true;
        }
        return GmFate::Carried;
    case kLocalControl:
        return GmFate::Carried; // a keyboard's own concern
    default:
        // Numbers 120 to 122 are handled above, so only 123 to 127 arrive here; each is treated as
        // All Notes Off.
        if (number >= kAllNotesOff) {
            // Notes end as their note-offs would: a held pedal keeps them.
            for (int key = 0; key < 128 && !drums; ++key) {
                while (s.sounding[key] > 0) {
                    noteOff(ch, key, out);
                }
            }
            return GmFate::Carried;
        }
        return GmFate::Controller;
    }
}

GmFate GmTranslator::message(uint8_t status, uint8_t first, uint8_t second, EngineEventSink& out) {
    if (status == kSystemMessage) {
        // Any system message other than master volume, which is System On here, brings the master
        // volume back to 127.
        masterVolume_ = first == kMasterVolume ? second : 127;
        for (int ch = 0; ch < kChannels; ++ch) {
            // Channels without notes are skipped, including channels borrowed only for drum
            // families.
            if (!layout_.hasNotes[ch]) {
                continue;
            }
            if (first == kMasterVolume) {
                sendVolume(ch, out);
                continue;
            }
            // System On: every note ends and every channel starts over; the drum
            // channel keeps its kit.
            ChannelState& s = state_[ch];
            // Pending notes are added to the held counts so they end even with the pedal down,
            // before the reset clears the pedal.
            for (int key = 0; key < 128 && ch != kDrumChannel; ++key) {
                s.heldOffs[key] = static_cast<uint16_t>(s.heldOffs[key] + s.sounding[key]);
            }
            releaseHeld(ch, out);
            // resetChannel sets the program to 0, so a program is sent only when the channel was
            // on another one.
            const bool programChanged = s.program != 0;
            resetChannel(ch);
            sendChannel(ch, programChanged, out);
        }
        return GmFate::Carried;
    }
    // Low nibble is the channel, high nibble the message kind.
    const int ch = status & 0x0F;
    const int kind = status >> 4;
    ChannelState& s = state_[ch];
    const bool drums = ch == kDrumChannel;
    // Every channel message, including program changes and controllers, is dropped for a channel
    // the layout marks as having no notes.
    if (!layout_.hasNotes[ch]) {
        return GmFate::SilentChannel;
    }
    // A note-on with velocity 0 falls through to the note-off branch below.
    if (kind == 0x9 && second > 0) {
        if (s.soundOff) {
            toTargets(ch, kSoundOffSlot, 0, out);
            s.soundOff = false;
        }
        if (drums) {
            const DrumKey* key = FindDrumKey(first);
            if (key == nullptr) {
                return GmFate::UnknownDrumKey;
            }
            // The family's target channel decides the note: a family routed elsewhere, or a drum
            // channel not on the kit patch, plays the family note; otherwise the kit note. Drum
            // notes are not counted as sounding.
            const int target = layout_.familyChannel[static_cast<int>(key->family)];
            const bool ownPatch = target != kDrumChannel || !layout_.kitPatchPlays();
            out.note(target, ownPatch ? key->familyNote : key->kitNote, second);
        } else {
            // A key struck again first releases its pedal-held note-offs, so held copies do not
            // pile up; the sounding count saturates at UINT16_MAX.
            releaseKey(ch, first, out);
            if (s.sounding[first] < UINT16_MAX) {
                ++s.sounding[first];
            }
            out.note(ch, first, second);
        }
        return GmFate::Carried;
    }
    if (kind == 0x8 || kind == 0x9) {
        if (!drums) { // drum sounds end by themselves
            noteOff(ch, first, out);
        }
        return GmFate::Carried;
    }
    if (kind == 0xC) {
        if (drums) {
            return GmFate::DrumProgramChange;
        }
        s.program = first;
        out.program(ch, first);
        // A program change clears slots 1 to 6: what the channel had there goes again.
        out.controller(ch, kPanSlot, s.pan);
        // Slots cleared by the program change are resent only when non-zero; pan goes
        // unconditionally because its default, 64, is not zero.
        const std::pair<int, uint8_t> slots[] = {
            {kModulation, s.modulation}, {kPressureSlot, s.pressure}, {kReverbSlot, s.reverb},
            {kChorusSlot, s.chorus}};
        for (const auto& [slot, value] : slots) {
            if (value != 0) {
                out.controller(ch, static_cast<uint8_t>(slot), value);
            }
        }
        // The flag is only cleared here, so the next All Sound Off sends the cut again.
        s.soundOff = false;
        return GmFate::Carried;
    }
    if (kind == 0xB) {
        return controller(ch, first, second, out);
    }
    if (kind == 0xE) {
        if (drums) {
            return GmFate::DrumPitchBend;
        }
        // LSB comes first, MSB second: first 0 with second 64 gives the centre, 8192.
        s.bend = static_cast<uint16_t>(second << 7 | first);
        sendBend(ch, out);
        return GmFate::Carried;
    }
    if (kind == 0xD) {
        // Channel pressure reaches every target, the drum channel's families included.
        s.pressure = first;
        toTargets(ch, kPressureSlot, first, out);
        return GmFate::Carried;
    }
    // Polyphonic key pressure and any other status not handled above end here, with nothing sent.
    return GmFate::KeyPressure;
}

} // namespace minnow::tool

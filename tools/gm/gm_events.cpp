// MIDI channel messages to engine events on the General MIDI bank.
#include "tools/gm/gm_events.h"

#include "tools/gm/gm_song.h"

#include <algorithm>

namespace minnow::tool {

namespace {

constexpr uint8_t kDefaultVolume = 100; // General MIDI's power-on channel volume
constexpr uint8_t kDefaultPan = 64;
constexpr uint8_t kDefaultExpression = 127;
constexpr uint8_t kPedalDown = 64; // controller 64 at or above this holds the notes

constexpr uint8_t kModulation = 1;
constexpr uint8_t kVolume = 7;
constexpr uint8_t kPan = 10;
constexpr uint8_t kExpression = 11;
constexpr uint8_t kSustainPedal = 64;
constexpr uint8_t kResetControllers = 121;

} // namespace

bool GmLayout::kitPatchPlays() const { return drumChannelPatch == kGmKitPatch; }

GmLayout LiveGmLayout() {
    GmLayout layout;
    layout.hasNotes.fill(true);
    layout.familyChannel.fill(kDrumChannel);
    layout.drumChannelPatch = kGmKitPatch;
    layout.drumChannels[0] = kDrumChannel;
    layout.drumChannelCount = 1;
    return layout;
}

GmTranslator::GmTranslator(const GmLayout& layout) : layout_(layout) {
    for (ChannelState& s : state_) {
        s.volume = kDefaultVolume;
        s.expression = kDefaultExpression;
        s.pan = kDefaultPan;
        s.modulation = 0;
        s.pedal = false;
        s.heldOffs.fill(0);
    }
}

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
        out.controller(ch, kVolume, GmVolumeSlot(kDefaultVolume, kDefaultExpression));
        out.controller(ch, kPanSlot, kDefaultPan);
    }
}

bool GmTranslator::holdsNotes(int channel) const {
    const auto& held = state_[channel].heldOffs;
    return std::any_of(held.begin(), held.end(), [](uint16_t n) { return n != 0; });
}

void GmTranslator::releaseKey(int channel, int key, EngineEventSink& out) {
    for (uint16_t& n = state_[channel].heldOffs[key]; n > 0; --n) {
        out.note(channel, static_cast<uint8_t>(key), 0);
    }
}

void GmTranslator::releaseHeld(int channel, EngineEventSink& out) {
    for (int key = 0; key < 128; ++key) {
        releaseKey(channel, key, out);
    }
}

GmFate GmTranslator::message(uint8_t status, uint8_t first, uint8_t second, EngineEventSink& out) {
    const int ch = status & 0x0F;
    const int kind = status >> 4;
    ChannelState& s = state_[ch];
    const bool drums = ch == kDrumChannel;
    if (!layout_.hasNotes[ch]) {
        return GmFate::SilentChannel;
    }
    // The song channels that this MIDI channel's controllers reach.
    const int* targets = drums ? layout_.drumChannels.data() : &ch;
    const int targetCount = drums ? layout_.drumChannelCount : 1;
    auto toTargets = [&](uint8_t number, uint8_t value) {
        for (int t = 0; t < targetCount; ++t) {
            out.controller(targets[t], number, value);
        }
    };

    if (kind == 0x9 && second > 0) {
        if (drums) {
            const DrumKey* key = FindDrumKey(first);
            if (key == nullptr) {
                return GmFate::UnknownDrumKey;
            }
            const int target = layout_.familyChannel[static_cast<int>(key->family)];
            const bool ownPatch = target != kDrumChannel || !layout_.kitPatchPlays();
            out.note(target, ownPatch ? key->familyNote : key->kitNote, second);
        } else {
            releaseKey(ch, first, out);
            out.note(ch, first, second);
        }
        return GmFate::Carried;
    }
    if (kind == 0x8 || kind == 0x9) {
        // Drum sounds end by themselves; a held pedal keeps a note sounding.
        if (drums) {
            return GmFate::Carried;
        }
        if (s.pedal) {
            ++s.heldOffs[first];
        } else {
            out.note(ch, first, 0);
        }
        return GmFate::Carried;
    }
    if (kind == 0xC) {
        if (drums) {
            return GmFate::DrumProgramChange;
        }
        out.program(ch, first);
        // A program change clears slots 1 to 6: the channel's pan and modulation
        // go again.
        out.controller(ch, kPanSlot, s.pan);
        if (s.modulation != 0) {
            out.controller(ch, kModulation, s.modulation);
        }
        return GmFate::Carried;
    }
    if (kind == 0xB) {
        const uint8_t number = first;
        const uint8_t value = second;
        if (number == kVolume || number == kExpression || number == kResetControllers) {
            if (number == kVolume) {
                s.volume = value;
            } else if (number == kExpression) {
                s.expression = value;
            } else {
                s.expression = kDefaultExpression;
                s.modulation = 0;
                if (s.pedal && !drums) {
                    releaseHeld(ch, out);
                }
                s.pedal = false;
                toTargets(kModulation, 0);
            }
            toTargets(kVolume, GmVolumeSlot(s.volume, s.expression));
        } else if (number == kPan) {
            s.pan = value;
            toTargets(kPanSlot, value);
        } else if (number == kModulation) {
            s.modulation = value;
            if (!drums) {
                out.controller(ch, kModulation, value);
            }
        } else if (number == kSustainPedal) {
            if (drums) {
                return GmFate::Carried;
            }
            const bool down = value >= kPedalDown;
            if (s.pedal && !down) {
                releaseHeld(ch, out);
            }
            s.pedal = down;
        } else {
            return GmFate::Controller;
        }
        return GmFate::Carried;
    }
    if (kind == 0xE) {
        return GmFate::PitchBend;
    }
    return kind == 0xA ? GmFate::KeyPressure : GmFate::ChannelPressure;
}

} // namespace minnow::tool

// General MIDI file to song on the built-in bank.
#include "tools/gm/gm_song.h"

#include "tools/compose/song_builder.h"
#include "tools/gm/gm_events.h"
#include "tools/files/file_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace minnow::tool {

extern const char kGmBankSource[];
extern const size_t kGmBankSourceSize;

namespace {

using F = DrumFamily;

// Keys 27 to 87: the General MIDI kit (35 to 81) and the common extensions on
// either side. Family notes set the pitch of the family's patch and, through the
// key source of its modulation matrix, its colour and length; whole-kit notes are
// laid out so that the kit patch goes from thump to hiss as the note rises: kicks,
// toms, snares, wood and metal, shakers and hats, cymbals.
constexpr uint8_t kFirstDrumKey = 27;
constexpr std::array<DrumKey, 61> kDrumKeys = {{
    {F::Percussion, 86, 66}, // 27 high Q
    {F::Snare, 70, 55},      // 28 slap
    {F::Cymbal, 21, 84},     // 29 scratch push
    {F::Cymbal, 20, 83},     // 30 scratch pull
    {F::Percussion, 84, 65}, // 31 sticks
    {F::Percussion, 88, 67}, // 32 square click
    {F::Percussion, 90, 68}, // 33 metronome click
    {F::Percussion, 96, 74}, // 34 metronome bell
    {F::Kick, 33, 26},       // 35 acoustic bass drum
    {F::Kick, 36, 28},       // 36 bass drum 1
    {F::Snare, 66, 50},      // 37 side stick
    {F::Snare, 60, 52},      // 38 acoustic snare
    {F::Snare, 64, 56},      // 39 hand clap
    {F::Snare, 62, 54},      // 40 electric snare
    {F::Tom, 41, 33},        // 41 low floor tom
    {F::HiHat, 44, 86},      // 42 closed hi-hat
    {F::Tom, 44, 35},        // 43 high floor tom
    {F::HiHat, 54, 87},      // 44 pedal hi-hat
    {F::Tom, 47, 37},        // 45 low tom
    {F::HiHat, 80, 90},      // 46 open hi-hat
    {F::Tom, 50, 39},        // 47 low-mid tom
    {F::Tom, 53, 41},        // 48 hi-mid tom
    {F::Cymbal, 74, 100},    // 49 crash cymbal 1
    {F::Tom, 56, 43},        // 50 high tom
    {F::Cymbal, 68, 94},     // 51 ride cymbal 1
    {F::Cymbal, 70, 98},     // 52 Chinese cymbal
    {F::Percussion, 98, 75}, // 53 ride bell
    {F::Cymbal, 30, 89},     // 54 tambourine
    {F::Cymbal, 66, 96},     // 55 splash cymbal
    {F::Percussion, 79, 70}, // 56 cowbell
    {F::Cymbal, 75, 101},    // 57 crash cymbal 2
    {F::Percussion, 60, 60}, // 58 vibraslap
    {F::Cymbal, 69, 95},     // 59 ride cymbal 2
    {F::Tom, 67, 46},        // 60 high bongo
    {F::Tom, 62, 45},        // 61 low bongo
    {F::Tom, 64, 44},        // 62 mute high conga
    {F::Tom, 60, 42},        // 63 open high conga
    {F::Tom, 55, 40},        // 64 low conga
    {F::Tom, 66, 47},        // 65 high timbale
    {F::Tom, 61, 45},        // 66 low timbale
    {F::Percussion, 91, 72}, // 67 high agogo
    {F::Percussion, 86, 71}, // 68 low agogo
    {F::Cymbal, 26, 85},     // 69 cabasa
    {F::Cymbal, 24, 84},     // 70 maracas
    {F::Percussion, 100, 76}, // 71 short whistle
    {F::Percussion, 100, 76}, // 72 long whistle
    {F::Cymbal, 22, 82},     // 73 short guiro
    {F::Cymbal, 23, 83},     // 74 long guiro
    {F::Percussion, 82, 64}, // 75 claves
    {F::Percussion, 80, 62}, // 76 high wood block
    {F::Percussion, 76, 61}, // 77 low wood block
    {F::Percussion, 72, 63}, // 78 mute cuica
    {F::Percussion, 68, 63}, // 79 open cuica
    {F::Percussion, 105, 77}, // 80 mute triangle
    {F::Percussion, 106, 78}, // 81 open triangle
    {F::Cymbal, 28, 85},     // 82 shaker
    {F::Percussion, 108, 79}, // 83 jingle bell
    {F::Percussion, 110, 79}, // 84 bell tree
    {F::Percussion, 83, 64}, // 85 castanets
    {F::Tom, 36, 31},        // 86 mute surdo
    {F::Tom, 38, 32},        // 87 open surdo
}};

// The song's event list being written: channel messages in time order, with the
// last value of each controller slot per song channel so that repeats on one tick
// replace each other instead of queueing. Program events name the bank's patches
// and are written as the song's programs.
class EventWriter final : public EngineEventSink {
  public:
    EventWriter(std::vector<MidiChannelEvent>& out, const std::array<int, kGmBankPatches>& programOf)
        : out_(out), programOf_(programOf) {}

    uint32_t tick = 0;
    size_t offset = 0;

    void note(int ch, uint8_t key, uint8_t velocity) override {
        push(static_cast<uint8_t>(0x90 | ch), key, velocity);
    }
    void program(int ch, uint8_t patch) override {
        push(static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(programOf_[patch]), 0);
    }
    void controller(int ch, uint8_t slot, uint8_t value) override {
        std::optional<size_t>& last = lastController_[ch][slot];
        if (last && out_[*last].tick == tick) {
            out_[*last].second = value;
            return;
        }
        last = out_.size();
        push(static_cast<uint8_t>(0xB0 | ch), slot, value);
    }
    void pitchBend(int ch, uint8_t first, uint8_t second) override {
        push(static_cast<uint8_t>(0xE0 | ch), first, second);
    }

  private:
    void push(uint8_t status, uint8_t first, uint8_t second) {
        MidiChannelEvent e;
        e.tick = tick;
        e.offset = offset;
        e.status = status;
        e.first = first;
        e.second = second;
        out_.push_back(e);
    }

    std::vector<MidiChannelEvent>& out_;
    const std::array<int, kGmBankPatches>& programOf_;
    std::array<std::array<std::optional<size_t>, kControllerLists + 1>, kChannels>
        lastController_{};
};

std::string controllerName(uint8_t number) {
    switch (number) {
    case 0:
    case 32:
        return "bank select (controller " + std::to_string(number) + ")";
    case 96:
    case 97:
        return "data increment and decrement (controller " + std::to_string(number) + ")";
    default:
        return "controller " + std::to_string(number);
    }
}

std::string count(size_t n) { return std::to_string(n) + (n == 1 ? " event" : " events"); }

} // namespace

std::string_view GmBankText() { return {kGmBankSource, kGmBankSourceSize}; }

const PatchSet& GmBank() {
    static const PatchSet bank = [] {
        try {
            return ParsePatchText(GmBankText());
        } catch (const PatchTextError& e) {
            throw ToolError("the built-in General MIDI bank:" + std::to_string(e.line()) + ":" +
                            std::to_string(e.column()) + ": " + e.what());
        }
    }();
    return bank;
}

const DrumKey* FindDrumKey(uint8_t key) {
    if (key < kFirstDrumKey || key >= kFirstDrumKey + kDrumKeys.size()) {
        return nullptr;
    }
    return &kDrumKeys[key - kFirstDrumKey];
}

uint8_t GmVolumeSlot(uint8_t volume, uint8_t expression, uint8_t master) {
    const double x = (volume / 127.0) * (expression / 127.0) * (master / 127.0);
    return static_cast<uint8_t>(std::lround(127.0 * x * x));
}

SongData BuildGmSong(const MidiFile& midi, const PatchSet& bank, const std::string& midiName,
                     std::vector<std::string>& warnings) {
    if (bank.patches.size() < static_cast<size_t>(kGmBankPatches)) {
        throw ToolError("a General MIDI bank needs " + std::to_string(kGmBankPatches) +
                        " patches: the 128 programs, the whole kit and " +
                        std::to_string(kDrumFamilies) + " drum families");
    }

    // What the file uses: channels with notes, melodic programs, drum families.
    std::array<bool, kChannels> hasNotes{};
    std::set<uint8_t> programs = {0}; // every channel starts on program 0
    std::array<bool, kDrumFamilies> familyUsed{};
    for (const MidiChannelEvent& e : midi.events) {
        const int ch = e.status & 0x0F;
        const int kind = e.status >> 4;
        if (kind == 0x9 && e.second > 0) {
            hasNotes[ch] = true;
            if (ch == kDrumChannel) {
                if (const DrumKey* key = FindDrumKey(e.first)) {
                    familyUsed[static_cast<int>(key->family)] = true;
                }
            }
        }
    }
    for (const MidiChannelEvent& e : midi.events) {
        const int ch = e.status & 0x0F;
        if ((e.status >> 4) == 0xC && ch != kDrumChannel && hasNotes[ch]) {
            programs.insert(e.first);
        }
    }

    // Channels for the drum families: the drum channel itself and the channels the
    // file leaves without notes, given to the families in order. When there are
    // too few, the drum channel plays the whole-kit patch for every family that has
    // no channel of its own.
    std::vector<int> spare;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (ch != kDrumChannel && !hasNotes[ch]) {
            spare.push_back(ch);
        }
    }
    std::vector<int> used;
    for (int f = 0; f < kDrumFamilies; ++f) {
        if (familyUsed[f]) {
            used.push_back(f);
        }
    }
    GmLayout layout;
    layout.hasNotes = hasNotes;
    std::array<int, kDrumFamilies>& familyChannel = layout.familyChannel;
    familyChannel.fill(kDrumChannel);
    layout.drumChannelPatch = kGmKitPatch;
    if (!used.empty() && spare.size() + 1 >= used.size()) {
        layout.drumChannelPatch = kGmFamilyPatch + used[0];
        for (size_t i = 1; i < used.size(); ++i) {
            familyChannel[used[i]] = spare[i - 1];
        }
    } else {
        for (size_t i = 0; i < used.size() && i < spare.size(); ++i) {
            familyChannel[used[i]] = spare[i];
        }
    }
    if (hasNotes[kDrumChannel]) {
        layout.drumChannels[layout.drumChannelCount++] = kDrumChannel; // the drum channel first
        for (int f : used) {
            if (familyChannel[f] != kDrumChannel) {
                layout.drumChannels[layout.drumChannelCount++] = familyChannel[f];
            }
        }
    }

    // The song's bank: program 0 first (the program every channel starts on), the
    // file's other programs, then the drum patches in play.
    PatchSet selected;
    selected.globals = bank.globals;
    std::array<int, kGmBankPatches> programOf{}; // bank patch -> song program
    for (uint8_t p : programs) {
        programOf[p] = static_cast<int>(selected.patches.size());
        selected.patches.push_back(bank.patches[p]);
    }
    std::set<int> drumPatches;
    auto addDrumPatch = [&](int patch) {
        if (drumPatches.insert(patch).second) {
            programOf[patch] = static_cast<int>(selected.patches.size());
            selected.patches.push_back(bank.patches[patch]);
        }
    };
    if (layout.drumChannelCount > 0) {
        addDrumPatch(layout.drumChannelPatch);
        for (int f : used) {
            if (familyChannel[f] != kDrumChannel) {
                addDrumPatch(kGmFamilyPatch + f);
            }
        }
    }
    if (selected.patches.size() > static_cast<size_t>(kGmPrograms)) {
        throw ToolError(midiName + ": uses " + std::to_string(programs.size()) +
                        " programs and the drum kit; a song holds at most 128 patches");
    }

    MidiFile out;
    out.format = midi.format;
    out.tracks = midi.tracks;
    out.ticksPerQuarter = midi.ticksPerQuarter;
    out.tempos = midi.tempos;
    out.signatures = midi.signatures;
    EventWriter writer(out.events, programOf);
    GmTranslator translator(layout);
    translator.start(writer);

    std::map<std::string, size_t> dropped; // what -> events
    std::map<std::string, std::string> why;
    auto drop = [&](const std::string& what, const std::string& reason) {
        ++dropped[what];
        why[what] = reason;
    };
    size_t unknownDrumKeys = 0;
    std::map<int, size_t> silentChannelEvents; // channel without notes -> its events
    for (const MidiChannelEvent& e : midi.events) {
        writer.tick = e.tick;
        writer.offset = e.offset;
        switch (translator.message(e.status, e.first, e.second, writer)) {
        case GmFate::Carried:
            break;
        case GmFate::SilentChannel:
            ++silentChannelEvents[e.status & 0x0F];
            break;
        case GmFate::UnknownDrumKey:
            ++unknownDrumKeys;
            break;
        case GmFate::DrumProgramChange:
            drop("program change on the drum channel", "the bank has one drum kit");
            break;
        case GmFate::Controller:
            drop(controllerName(e.first),
                 "the bank follows modulation (1), registered parameters 0 to 2 (bend range "
                 "and tuning), volume (7), pan (10), expression (11), the sustain pedal (64), "
                 "reverb (91) and chorus (93) depth and the channel mode messages (120 to 127)");
            break;
        case GmFate::DrumPitchBend:
            drop("pitch bend on the drum channel", "the kit keeps its tuning");
            break;
        case GmFate::KeyPressure:
            drop("key pressure", "the bank follows channel pressure only");
            break;
        }
    }
    // Notes still held by a pedal that never came up end with the file.
    for (int ch = 0; ch < kChannels; ++ch) {
        if (translator.holdsNotes(ch)) {
            uint32_t last = 0; // the file's last event, a held note-off perhaps
            for (const MidiChannelEvent& e : midi.events) {
                last = std::max(last, e.tick);
            }
            writer.tick = last;
            writer.offset = 0;
            translator.releaseHeld(ch, writer);
        }
    }

    for (const auto& [what, n] : dropped) {
        warnings.push_back(midiName + ": " + what + " ignored (" + count(n) + "): " + why[what]);
    }
    if (!silentChannelEvents.empty()) {
        std::string channels;
        size_t events = 0;
        for (const auto& [ch, n] : silentChannelEvents) {
            channels += (channels.empty() ? "" : ", ") + std::to_string(ch);
            events += n;
        }
        warnings.push_back(midiName + ": " +
                           (silentChannelEvents.size() == 1 ? "channel " : "channels ") + channels +
                           " without notes ignored (" + count(events) + ")");
    }
    if (unknownDrumKeys > 0) {
        warnings.push_back(midiName + ": drum keys outside 27..87 ignored (" +
                           count(unknownDrumKeys) + "): the kit has no sound for them");
    }
    if (hasNotes[kDrumChannel] && layout.kitPatchPlays()) {
        warnings.push_back(midiName + ": the file leaves too few channels free for the drum " +
                           "families, so channel 9 plays them on the whole-kit patch");
    }
    return BuildSong(out, selected, midiName, "the General MIDI bank", warnings);
}

} // namespace minnow::tool

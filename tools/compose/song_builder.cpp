// MIDI file and patch set to song.
#include "tools/compose/song_builder.h"

#include "format/song_pack.h"
#include "tools/compose/engine_events.h"
#include "player/timing.h"
#include "tools/files/file_io.h"

#include <map>

namespace minnow::tool {

namespace {

constexpr uint32_t kMidiDefaultTempo = 500000; // 120 beats per minute

std::string at(const std::string& file, size_t offset) {
    return file + ": byte offset " + std::to_string(offset) + ": ";
}

// The tempo map: one entry per tick on which the tempo or the time signature
// changes, carrying both as they stand after that tick's changes.
std::vector<TempoEvent> tempoMap(const MidiFile& midi, const std::string& name) {
    struct Change {
        uint32_t tick;
        const MidiTempoChange* tempo;
        const MidiTimeSignature* signature;
    };
    std::vector<Change> changes;
    size_t t = 0, s = 0;
    while (t < midi.tempos.size() || s < midi.signatures.size()) {
        // Tempo changes first on a shared tick; the two kinds are independent.
        if (s == midi.signatures.size() ||
            (t < midi.tempos.size() && midi.tempos[t].tick <= midi.signatures[s].tick)) {
            changes.push_back({midi.tempos[t].tick, &midi.tempos[t], nullptr});
            ++t;
        } else {
            changes.push_back({midi.signatures[s].tick, nullptr, &midi.signatures[s]});
            ++s;
        }
    }
    TempoEvent current;
    current.microsPerQuarter = kMidiDefaultTempo;
    std::vector<TempoEvent> map;
    if (changes.empty() || changes.front().tick > 0) {
        map.push_back(current);
    }
    for (const Change& c : changes) {
        if (c.tempo != nullptr) {
            const uint32_t micros = c.tempo->microsPerQuarter;
            if (micros == 0) {
                throw ToolError(at(name, c.tempo->offset) +
                                "a tempo of 0 microseconds per quarter note; a quarter note "
                                "must last some time");
            }
            current.microsPerQuarter = micros;
        } else {
            const MidiTimeSignature& sig = *c.signature;
            if (sig.denominatorPower > 7) {
                throw ToolError(at(name, sig.offset) + "a time signature denominator of 2^" +
                                std::to_string(sig.denominatorPower) + " does not fit in a byte");
            }
            current.numerator = sig.numerator;
            current.denominator = static_cast<uint8_t>(1u << sig.denominatorPower);
            current.third = sig.thirtySecondsPerQuarter;
        }
        current.tick = c.tick;
        if (!map.empty() && map.back().tick == c.tick) {
            map.back() = current;
        } else {
            map.push_back(current);
        }
    }
    return map;
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

SongData BuildSong(const MidiFile& midi, const PatchSet& patches, const std::string& midiName,
                   const std::string& patchName, std::vector<std::string>& warnings) {
    if (patches.patches.empty()) {
        throw ToolError(patchName + ": defines no [[patch]]; every channel starts on program 0, "
                                    "so at least one patch is needed");
    }
    SongData song;
    song.ticksPerQuarter = midi.ticksPerQuarter;
    song.tempos = tempoMap(midi, midiName);
    song.globalSettings = patches.globals;
    try {
        song.patchBank = WritePatchBank(patches.patches);
    } catch (const SongWriteError& e) {
        throw ToolError(patchName + ": " + e.what());
    }

    // The engine events of each message, appended to the song's lists at its tick.
    class TrackWriter final : public EngineEventSink {
      public:
        explicit TrackWriter(SongData& song) : song_(song) {}
        uint32_t tick = 0;

        void note(int channel, uint8_t key, uint8_t velocity) override {
            song_.channels[channel].notes.push_back({tick, key, velocity});
        }
        void program(int channel, uint8_t program) override {
            song_.channels[channel].programs.push_back({tick, program});
        }
        void controller(int channel, uint8_t number, uint8_t value) override {
            song_.channels[channel].controllers[number - 1].push_back({tick, value});
        }
        void pitchBend(int channel, uint8_t first, uint8_t second) override {
            song_.channels[channel].pitchBends.push_back({tick, first, second});
        }

      private:
        SongData& song_;
    } writer(song);

    std::map<std::string, size_t> dropped; // kind of message -> count
    std::array<std::vector<const MidiChannelEvent*>, kChannels> programChanges;
    for (const MidiChannelEvent& e : midi.events) {
        writer.tick = e.tick;
        switch (PatchBankEvents(e.status, e.first, e.second, writer)) {
        case MessageFate::Carried:
            if ((e.status >> 4) == 0xC) {
                programChanges[e.status & 0x0F].push_back(&e);
            }
            break;
        case MessageFate::Controller:
            ++dropped["controller " + std::to_string(e.first)];
            break;
        case MessageFate::KeyPressure:
            ++dropped["key pressure"];
            break;
        case MessageFate::ChannelPressure:
            ++dropped["channel pressure"];
            break;
        case MessageFate::SystemMessage:
            ++dropped["General MIDI system exclusive"];
            break;
        }
    }
    for (const auto& [kind, count] : dropped) {
        warnings.push_back(midiName + ": " + kind + " dropped (" +
                           plural(count, "event", "events") +
                           "): the song carries controllers 1 to 7 only");
    }

    // The format keeps a channel's other lists only beside its notes.
    for (int ch = 0; ch < kChannels; ++ch) {
        ChannelTrack& track = song.channels[ch];
        if (!track.notes.empty()) {
            continue;
        }
        size_t others = track.programs.size() + track.pitchBends.size();
        for (auto& controller : track.controllers) {
            others += controller.size();
            controller.clear();
        }
        if (others > 0) {
            warnings.push_back(midiName + ": channel " + std::to_string(ch) +
                               " has no notes; its " +
                               plural(others, "other event is", "other events are") + " dropped");
        }
        track.programs.clear();
        track.pitchBends.clear();
        programChanges[ch].clear();
    }

    for (const auto& changes : programChanges) {
        for (const MidiChannelEvent* e : changes) {
            if (e->first < patches.patches.size()) {
                continue;
            }
            const size_t count = patches.patches.size();
            throw ToolError(at(midiName, e->offset) + "program change to " +
                            std::to_string(e->first) + " on channel " +
                            std::to_string(e->status & 0x0F) + " at tick " +
                            std::to_string(e->tick) + ", but " + patchName + " defines " +
                            (count == 1 ? std::string("only program 0")
                                        : "programs 0.." + std::to_string(count - 1)));
        }
    }
    return song;
}

std::string EmbeddedSongSource(const std::vector<uint8_t>& image) {
    std::string out = "// Generated by minnow-tool build; do not edit.\n"
                      "#include \"song/embedded_song.h\"\n\n"
                      "namespace minnow {\n\n"
                      "extern const uint8_t kEmbeddedSong[] = {\n";
    out += ByteArrayLines(image);
    out += "};\nextern const size_t kEmbeddedSongSize = " + std::to_string(image.size()) +
           ";\n\n} // namespace minnow\n";
    return out;
}

} // namespace minnow::tool

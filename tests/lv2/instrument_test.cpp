// The LV2 instrument as a host meets it: the built bundle loaded through lilv, its
// contract read from its description, its output compared bit for bit with
// `minnow-tool render` of a MIDI file holding the same events, at every block
// length; sounds loaded, edited, saved and restored; bad patch text refused with
// the old sounds kept; nothing allocated in run.
#include "tests/allocation_counter.h"
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace minnow::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRate = 44100;
constexpr uint64_t kFrames = kRate * 3 / 2;
// At the default tempo (120 beats per minute) and 22,050 ticks per quarter note a
// tick is one frame, so every event's frame is exact in the MIDI file.
constexpr uint16_t kTicksPerQuarter = 22050;
constexpr char kPatchFile[] = "urn:minnow:patchFile";
constexpr char kSavePatches[] = "urn:minnow:savePatches";

// Three patches that use what the seed and the block grid reach: noise, a random
// LFO, a short polyphony that steals voices, the channel's echo and the reverb.
constexpr char kPatchText[] = R"([globals]
reverb = { time = 90, inputGain = 80 }
modDelay = { amount = 90, feedback = 80, delayLeft = 30, delayRight = 40 }

[[patch]]
polyphony = 3
osc1 = { mode = "TriSaw", volume = 90 }
osc2 = { mode = "Noise", volume = 30, color = 90 }
filter1 = { mode = "LowPass", cutoff = 80, resonance = 30 }
env1 = { attack = 5, decay = 40, sustain = 90, release = 30 }
lfo1 = { waveform = "Random", rate = 60, amount = 40 }
reverbSend = 60
modulation = [
  { source = "lfo1", amount = 90, destination = "filter1.cutoff" },
  { source = "cc1", amount = 100, destination = "osc1.detune" },
  { source = "cc7", amount = 0, destination = "channelVolume" },
]

[[patch]]
polyphony = 2
osc1 = { mode = "Pulse", color = 40 }
env1 = { attack = 0, decay = 30, sustain = 60, release = 50 }
delaySend = 70
pan = 20

[[patch]]
osc1 = { mode = "Sine" }
osc2 = { mode = "Noise", volume = 60 }
env1 = { decay = 20, sustain = 0, release = 10 }
distortion = { mode = "Arctan", drive = 60 }
)";

fs::path scratchFolder() {
    static const fs::path folder = [] {
        char name[] = "/tmp/minnow-lv2-test-XXXXXX";
        const char* made = mkdtemp(name);
        return fs::path(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

std::string writeText(const std::string& name, const std::string& text) {
    const fs::path path = scratchFolder() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A format 0 Standard MIDI File holding the events' MIDI messages at their frames.
std::string writeMidi(const std::string& name, const std::vector<HostEvent>& events) {
    std::vector<uint8_t> track;
    auto variable = [&track](uint64_t value) {
        uint8_t bytes[5];
        int n = 0;
        do {
            bytes[n++] = static_cast<uint8_t>(value & 0x7F);
            value >>= 7;
        } while (value != 0);
        while (n > 1) {
            track.push_back(bytes[--n] | 0x80);
        }
        track.push_back(bytes[0]);
    };
    uint64_t tick = 0;
    for (const HostEvent& e : events) {
        if (e.midi.empty()) {
            continue;
        }
        variable(e.frame - tick);
        tick = e.frame;
        if (e.midi[0] == 0xF0) { // a file stores a system-exclusive message's length
            track.push_back(0xF0);
            variable(e.midi.size() - 1);
            track.insert(track.end(), e.midi.begin() + 1, e.midi.end());
            continue;
        }
        track.insert(track.end(), e.midi.begin(), e.midi.end());
    }
    variable(0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::string file = "MThd";
    file += std::string("\0\0\0\6\0\0\0\1", 8);
    file += static_cast<char>(kTicksPerQuarter >> 8);
    file += static_cast<char>(kTicksPerQuarter & 0xFF);
    file += "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8) {
        file += static_cast<char>(track.size() >> shift);
    }
    file.append(track.begin(), track.end());
    return writeText(name, file);
}

int runTool(const std::string& arguments) {
    const std::string command = std::string(MINNOW_TOOL) + " " + arguments + " 2>" +
                                (scratchFolder() / "tool.err").string();
    return std::system(command.c_str());
}

enum class Route { RenderMidi, BuildSong };

// `minnow-tool render` of the events as a MIDI file: the floats it writes. With
// Route::BuildSong the way a musician makes a song of a session: `minnow-tool build
// --midi` with the patch file into a song image, then `render` of that image.
std::vector<float> render(const std::vector<HostEvent>& events, const std::string& patches,
                          uint32_t seed, uint64_t frames = kFrames,
                          Route route = Route::RenderMidi) {
    std::string source = writeMidi("song.mid", events);
    if (route == Route::BuildSong) {
        const std::string song = (scratchFolder() / "song.minnow").string();
        std::string arguments = "build --midi " + source + " -o " + song;
        if (!patches.empty()) {
            arguments += " --patches " + patches;
        }
        EXPECT_EQ(runTool(arguments), 0) << readText((scratchFolder() / "tool.err").string());
        source = song;
    }
    const std::string wav = (scratchFolder() / "render.wav").string();
    std::string arguments = "render " + source + " -o " + wav + " --format f32 --seed " +
                            std::to_string(seed) + " --seconds " +
                            std::to_string(static_cast<double>(frames) / kRate);
    if (!patches.empty() && route == Route::RenderMidi) {
        arguments += " --patches " + patches;
    }
    EXPECT_EQ(runTool(arguments), 0) << readText((scratchFolder() / "tool.err").string());
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    std::vector<float> samples(2 * static_cast<size_t>(info.frames));
    if (file != nullptr) {
        sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
    }
    samples.resize(2 * frames, 0.0f);
    return samples;
}

// The first frame at which the two differ in any bit, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) {
        return 0;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return static_cast<int64_t>(i / 2);
        }
    }
    return -1;
}

bool audible(const std::vector<float>& samples, uint64_t from = 0) {
    for (size_t i = 2 * from; i < samples.size(); ++i) {
        if (samples[i] != 0.0f) {
            return true;
        }
    }
    return false;
}

// Deterministic choices for the event lists.
struct Dice {
    uint32_t state;
    uint32_t operator()(uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

// Events on odd frames and several channels, with clusters on one frame in mixed
// channel order, repeated controllers on one frame, note-offs of both kinds and
// messages that the sounds drop.
std::vector<HostEvent> performance(const std::vector<uint8_t>& channels,
                                   const std::vector<uint8_t>& programs,
                                   const std::vector<std::vector<uint8_t>>& extras) {
    Dice dice{12345};
    std::vector<HostEvent> events;
    std::vector<std::vector<uint8_t>> held(16);
    uint64_t frame = 1;
    while (frame < kFrames * 4 / 5) {
        const int cluster = 1 + static_cast<int>(dice(3));
        for (int c = 0; c < cluster; ++c) {
            const uint8_t ch = channels[dice(static_cast<uint32_t>(channels.size()))];
            const uint32_t kind = dice(10);
            if (kind < 4) {
                const auto key = static_cast<uint8_t>(40 + dice(40));
                events.push_back(Midi(frame, {static_cast<uint8_t>(0x90 | ch), key,
                                              static_cast<uint8_t>(30 + dice(97))}));
                held[ch].push_back(key);
            } else if (kind < 6 && !held[ch].empty()) {
                const uint8_t key = held[ch].front();
                held[ch].erase(held[ch].begin());
                events.push_back(dice(2) ? Midi(frame, {static_cast<uint8_t>(0x80 | ch), key, 64})
                                         : Midi(frame, {static_cast<uint8_t>(0x90 | ch), key, 0}));
            } else if (kind == 6) {
                events.push_back(Midi(frame, {static_cast<uint8_t>(0xC0 | ch),
                                              programs[dice(static_cast<uint32_t>(programs.size()))]}));
            } else if (kind == 7) {
                const std::vector<uint8_t>& extra = extras[dice(static_cast<uint32_t>(extras.size()))];
                std::vector<uint8_t> message = extra;
                message[0] = static_cast<uint8_t>((extra[0] & 0xF0) | ch);
                events.push_back(Midi(frame, message));
                if (dice(3) == 0) { // the same controller again on the same frame
                    message.back() = static_cast<uint8_t>(dice(128));
                    events.push_back(Midi(frame, message));
                }
            } else {
                events.push_back(Midi(frame, {static_cast<uint8_t>(0xB0 | ch), 7,
                                              static_cast<uint8_t>(60 + dice(68))}));
            }
        }
        frame += 2 * (1 + dice(900)); // odd frames only
    }
    return events;
}

std::vector<HostEvent> patchFilePerformance() {
    return performance({0, 3, 9}, {0, 1, 2},
                       {{0xB0, 1, 90}, {0xB0, 5, 20}, {0xE0, 0, 80}, {0xA0, 60, 50},
                        {0xD0, 40}, {0xB0, 64, 127}, {0xB0, 91, 60}});
}

std::vector<HostEvent> generalMidiPerformance() {
    return performance({0, 1, 4}, {0, 5, 33, 48, 81},
                       {{0xB0, 1, 60}, {0xB0, 10, 20}, {0xB0, 11, 90}, {0xB0, 64, 127},
                        {0xB0, 64, 0}, {0xB0, 121, 0}, {0xE0, 0, 80}, {0xB0, 91, 60}});
}

// The controllers General MIDI files use, with the system-exclusive messages that
// set the master volume and start over.
std::vector<HostEvent> generalMidiControllerPerformance() {
    std::vector<HostEvent> events =
        performance({0, 1, 4}, {0, 40, 73},
                    {{0xE0, 0, 100}, {0xE0, 127, 127}, {0xB0, 101, 0}, {0xB0, 100, 0},
                     {0xB0, 6, 12}, {0xB0, 38, 50}, {0xB0, 100, 2}, {0xB0, 101, 127},
                     {0xD0, 90}, {0xB0, 91, 0}, {0xB0, 93, 100}, {0xB0, 120, 0},
                     {0xB0, 123, 0}, {0xB0, 121, 0}, {0xB0, 64, 127}, {0xB0, 64, 0}});
    events.push_back(Midi(20001, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x30, 0xF7}));
    events.push_back(Midi(40001, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    std::stable_sort(events.begin(), events.end(),
                     [](const HostEvent& a, const HostEvent& b) { return a.frame < b.frame; });
    return events;
}

// Every channel plays, so that a render, like the live instrument, has no channel to
// spare for the drum families and plays them on the whole kit.
std::vector<HostEvent> generalMidiBandPerformance() {
    std::vector<HostEvent> events;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        events.push_back(Midi(1 + 2 * ch, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(ch * 7)}));
        events.push_back(Midi(41, {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(48 + ch), 70}));
        events.push_back(Midi(20001, {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(48 + ch), 0}));
    }
    for (uint64_t beat = 0; beat < 12; ++beat) {
        const uint64_t at = 3001 + beat * 5001;
        events.push_back(Midi(at, {0x99, static_cast<uint8_t>(beat % 2 ? 38 : 36), 110}));
        events.push_back(Midi(at, {0x99, 42, 80}));
        events.push_back(Midi(at + 2, {0x89, 42, 0}));
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const HostEvent& a, const HostEvent& b) { return a.frame < b.frame; });
    return events;
}

std::vector<float> play(const std::vector<HostEvent>& events, uint32_t block, uint32_t seed,
                        const std::string& patches, uint64_t frames = kFrames) {
    Lv2Host host;
    EXPECT_TRUE(host.loaded());
    if (!host.loaded()) {
        return {};
    }
    host.set("seed", static_cast<float>(seed));
    host.activate();
    std::vector<float> out;
    if (!patches.empty()) {
        // The file is read on the worker after the first block and played from the
        // block after: from there on the engine starts again, as at activation.
        host.run(1, 1, {SetPath(0, kPatchFile, patches)});
        EXPECT_TRUE(host.takeLog().empty());
        host.activate();
    }
    return host.run(frames, block, events);
}

TEST(Lv2Instrument, DescribesTheContract) {
    LilvWorld* world = lilv_world_new();
    const std::string folder = BundleFolder() + "/minnow.lv2/";
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, folder.c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world, "urn:minnow:instrument");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    auto node = [world](const char* u) { return lilv_new_uri(world, u); };

    LilvNode* rdfType = node("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    LilvNode* instrumentClass = node("http://lv2plug.in/ns/lv2core#InstrumentPlugin");
    // The plugin's own data loads on the first question about it, not by the world.
    auto has = [plugin](LilvNode* predicate, LilvNode* object) {
        LilvNodes* values = lilv_plugin_get_value(plugin, predicate);
        const bool found = values != nullptr && lilv_nodes_contains(values, object);
        lilv_nodes_free(values);
        return found;
    };
    EXPECT_TRUE(has(rdfType, instrumentClass));
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "minnow");
    lilv_node_free(name);

    LilvNode* input = node(LILV_URI_INPUT_PORT);
    LilvNode* output = node(LILV_URI_OUTPUT_PORT);
    LilvNode* audio = node(LILV_URI_AUDIO_PORT);
    LilvNode* atom = node(LILV_URI_ATOM_PORT);
    LilvNode* control = node(LILV_URI_CONTROL_PORT);
    LilvNode* midiEvent = node("http://lv2plug.in/ns/ext/midi#MidiEvent");
    LilvNode* integer = node("http://lv2plug.in/ns/lv2core#integer");
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, atom, input, nullptr), 1u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, audio, output, nullptr), 2u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, audio, input, nullptr), 0u);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, atom)) {
            EXPECT_TRUE(lilv_port_supports_event(plugin, port, midiEvent));
        }
    }
    LilvNode* seedSymbol = lilv_new_string(world, "seed");
    const LilvPort* seed = lilv_plugin_get_port_by_symbol(plugin, seedSymbol);
    ASSERT_NE(seed, nullptr);
    EXPECT_TRUE(lilv_port_is_a(plugin, seed, control) && lilv_port_is_a(plugin, seed, input));
    EXPECT_TRUE(lilv_port_has_property(plugin, seed, integer));

    // A patch parameter shows what its values mean, as the patch file's
    // documentation says, and the one counted in milliseconds has that unit.
    LilvNode* comment = node("http://www.w3.org/2000/01/rdf-schema#comment");
    LilvNode* unit = node("http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* ms = node("http://lv2plug.in/ns/extensions/units#ms");
    auto portValues = [&](const char* symbol, LilvNode* predicate) {
        LilvNode* name = lilv_new_string(world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, name);
        lilv_node_free(name);
        return port != nullptr ? lilv_port_get_value(plugin, port, predicate) : nullptr;
    };
    LilvNodes* transpose = portValues("osc2_transpose", comment);
    ASSERT_TRUE(transpose != nullptr && lilv_nodes_size(transpose) == 1u);
    EXPECT_STREQ(lilv_node_as_string(lilv_nodes_get_first(transpose)), "semitones, centred on 64");
    lilv_nodes_free(transpose);
    LilvNodes* lookahead = portValues("compressor_lookahead", unit);
    EXPECT_TRUE(lookahead != nullptr && lilv_nodes_contains(lookahead, ms));
    lilv_nodes_free(lookahead);
    LilvNodes* polyphony = portValues("polyphony", comment);
    ASSERT_TRUE(polyphony != nullptr && lilv_nodes_size(polyphony) == 1u);
    EXPECT_EQ(std::string(lilv_node_as_string(lilv_nodes_get_first(polyphony))).rfind("0..255:", 0), 0u);
    lilv_nodes_free(polyphony);

    const std::vector<std::string> allowed = {
        "http://lv2plug.in/ns/ext/urid#map", "http://lv2plug.in/ns/ext/urid#unmap",
        "http://lv2plug.in/ns/ext/options#options", "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength",
        "http://lv2plug.in/ns/ext/worker#schedule", "http://lv2plug.in/ns/ext/log#log"};
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH (nodes, i, required) {
        const std::string feature = lilv_node_as_uri(lilv_nodes_get(required, i));
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), feature), allowed.end()) << feature;
    }
    lilv_nodes_free(required);
    LilvNode* stateInterface = node("http://lv2plug.in/ns/ext/state#interface");
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, stateInterface));

    // The patch file is a path parameter, which hosts show as a file chooser.
    LilvNode* writable = node("http://lv2plug.in/ns/ext/patch#writable");
    LilvNode* range = node("http://www.w3.org/2000/01/rdf-schema#range");
    LilvNode* path = node("http://lv2plug.in/ns/ext/atom#Path");
    LilvNode* patchFile = node(kPatchFile);
    EXPECT_TRUE(has(writable, patchFile));
    EXPECT_TRUE(lilv_world_ask(world, patchFile, range, path));

    for (LilvNode* n : {uri, rdfType, instrumentClass, input, output, audio, atom, control,
                        midiEvent, integer, seedSymbol, stateInterface, writable, range, path,
                        patchFile, comment, unit, ms}) {
        lilv_node_free(n);
    }
    lilv_world_free(world);
}

struct ExactCase {
    const char* name;
    std::vector<HostEvent> (*events)();
    bool patchFile;
    uint32_t seed;
};

class Lv2Exactness : public testing::TestWithParam<ExactCase> {};

TEST_P(Lv2Exactness, EqualsRenderAtEveryBlockLength) {
    const ExactCase& c = GetParam();
    const std::vector<HostEvent> events = c.events();
    const std::string patches = c.patchFile ? writeText("exact.toml", kPatchText) : "";
    const std::vector<float> expected = render(events, patches, c.seed);
    ASSERT_TRUE(audible(expected));
    for (uint32_t block : {1u, 37u, 128u, 1000u, 4096u}) {
        const std::vector<float> got = play(events, block, c.seed, patches);
        EXPECT_EQ(firstDifference(got, expected), -1) << "blocks of " << block << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, Lv2Exactness,
    testing::Values(ExactCase{"PatchFile", patchFilePerformance, true, 7},
                    ExactCase{"PatchFileOtherSeed", patchFilePerformance, true, 8},
                    ExactCase{"GeneralMidi", generalMidiPerformance, false, 3},
                    ExactCase{"GeneralMidiControllers", generalMidiControllerPerformance, false, 4},
                    ExactCase{"GeneralMidiEveryChannelAndDrums", generalMidiBandPerformance, false, 5}),
    [](const testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

TEST(Lv2Instrument, TheSeedReachesTheNoise) {
    const std::vector<HostEvent> events = patchFilePerformance();
    const std::string patches = writeText("seed.toml", kPatchText);
    EXPECT_NE(firstDifference(play(events, 128, 7, patches), play(events, 128, 8, patches)), -1);
}

TEST(Lv2Instrument, AProgramTheSoundsLackIsDropped) {
    const std::string patches = writeText("programs.toml", kPatchText);
    const std::vector<HostEvent> plain = {Midi(1, {0xC0, 1}), Midi(3, {0x90, 60, 100})};
    std::vector<HostEvent> withMissing = plain;
    withMissing.insert(withMissing.begin() + 1, Midi(1, {0xC0, 9}));
    const std::vector<float> expected = play(plain, 128, 1, patches, kRate / 4);
    EXPECT_TRUE(audible(expected));
    EXPECT_EQ(firstDifference(play(withMissing, 128, 1, patches, kRate / 4), expected), -1);
}

// A file that does not load leaves the sounds as they were: what follows plays on the
// General MIDI bank exactly as if nothing had been asked, and the host is told why.
struct BadText {
    const char* name;
    std::string text; // empty: no such file
    const char* expected; // in the message
};

class Lv2BadPatchFile : public testing::TestWithParam<BadText> {};

TEST_P(Lv2BadPatchFile, IsReportedAndTheSoundsStay) {
    const BadText& bad = GetParam();
    const std::string path = bad.text.empty() ? (scratchFolder() / "missing.toml").string()
                                              : writeText("bad.toml", bad.text);
    const std::vector<HostEvent> notes = {Midi(301, {0x90, 60, 100}), Midi(5001, {0x91, 67, 90})};
    const std::vector<float> expected = play(notes, 128, 1, "", kRate / 4);
    std::vector<HostEvent> events = notes;
    events.insert(events.begin(), SetPath(3, kPatchFile, path));
    Lv2Host host;
    ASSERT_TRUE(host.loaded());
    host.set("seed", 1);
    host.activate();
    const std::vector<float> got = host.run(kRate / 4, 128, events);
    const std::vector<std::string> log = host.takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(path), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(bad.expected), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("the sounds stay"), std::string::npos) << log[0];
    EXPECT_EQ(firstDifference(got, expected), -1);
}

const std::string kTruncated = std::string(kPatchText).substr(0, 180);
const std::string kWrongKey = "[[patch]]\nosc1 = { mode = \"Sine\", wobble = 3 }\n";
const std::string kOutOfRange = "[[patch]]\nfilter1 = { cutoff = 300 }\n";
const std::string kNoPatch = "[globals]\nhighCutMaster = 100\n";

INSTANTIATE_TEST_SUITE_P(
    Files, Lv2BadPatchFile,
    testing::Values(BadText{"Truncated", kTruncated, ":"},
                    BadText{"WrongKey", kWrongKey, "wobble"},
                    BadText{"OutOfRange", kOutOfRange, "0..127"},
                    BadText{"NoPatch", kNoPatch, "no [[patch]]"},
                    BadText{"Missing", "", "missing.toml"}),
    [](const testing::TestParamInfo<BadText>& info) { return info.param.name; });

// Saved state holds the sounds' text: a state whose text is bad is refused the same
// way, and the sounds playing stay.
class Lv2BadState : public testing::TestWithParam<BadText> {};

TEST_P(Lv2BadState, IsRefusedAndTheSoundsStay) {
    const BadText& bad = GetParam();
    const std::vector<HostEvent> notes = {Midi(301, {0x90, 60, 100}), Midi(5001, {0x91, 67, 90})};
    const std::vector<float> expected = play(notes, 128, 1, "", kRate / 4);
    Lv2Host host;
    ASSERT_TRUE(host.loaded());
    host.set("seed", 1);
    std::string state = host.saveState();
    const std::string marker = "[globals]";
    const size_t at = state.find(marker);
    ASSERT_NE(at, std::string::npos) << "the state holds the sounds' text:\n" << state.substr(0, 2000);
    // The saved text is one Turtle string literal; the bad text takes its place.
    const size_t open = state.rfind("\"\"\"", at);
    const size_t close = state.find("\"\"\"", at);
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
    state.replace(open + 3, close - open - 3, bad.text);
    ASSERT_TRUE(host.restoreState(state));
    const std::vector<std::string> log = host.takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("saved sounds"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(bad.expected), std::string::npos) << log[0];
    host.activate();
    EXPECT_EQ(firstDifference(host.run(kRate / 4, 128, notes), expected), -1);
}

INSTANTIATE_TEST_SUITE_P(
    States, Lv2BadState,
    testing::Values(BadText{"Truncated", kTruncated, ":"},
                    BadText{"WrongKey", kWrongKey, "wobble"},
                    BadText{"OutOfRange", kOutOfRange, "0..127"},
                    BadText{"NoPatch", kNoPatch, "no [[patch]]"}),
    [](const testing::TestParamInfo<BadText>& info) { return info.param.name; });

// A control moved after the first block sets that parameter of the edit channel's
// patch from the next block; "Save sounds as" writes the edited sounds, and the
// song built on that file with minnow-tool is what was heard; the session's state
// brings back the same sounds in a new instance.
TEST(Lv2Instrument, EditedSoundsAreHeardSavedAndRestored) {
    const std::string patches = writeText("edit.toml", kPatchText);
    const std::string saved = (scratchFolder() / "edited.toml").string();
    std::vector<HostEvent> events = patchFilePerformance();
    for (HostEvent& e : events) {
        e.frame += 1000;
    }
    std::vector<float> heard;
    std::string state;
    {
        Lv2Host host;
        ASSERT_TRUE(host.loaded());
        host.set("seed", 4);
        host.activate();
        host.run(1, 1, {SetPath(0, kPatchFile, patches)});
        host.activate();
        host.set("edit_channel", 4); // channel 4 plays program 0 until it changes
        host.run(128, 128, {});
        host.set("filter1_cutoff", 30);
        host.set("osc1_mode", 3); // Sine
        host.set("polyphony", 1);
        std::vector<HostEvent> all = {SetPath(500, kSavePatches, saved)};
        all.insert(all.end(), events.begin(), events.end());
        const std::vector<float> rest = host.run(kFrames - 128, 128, all);
        heard.assign(2 * 128, 0.0f);
        heard.insert(heard.end(), rest.begin(), rest.end());
        ASSERT_TRUE(fs::exists(saved)) << host.takeLog().front();
        state = host.saveState();
    }
    const std::string text = readText(saved);
    EXPECT_NE(text.find("cutoff = 30"), std::string::npos);
    EXPECT_NE(text.find("polyphony = 1"), std::string::npos);
    EXPECT_EQ(firstDifference(heard, render(events, saved, 4)), -1);
    EXPECT_EQ(firstDifference(heard, render(events, saved, 4, kFrames, Route::BuildSong)), -1);

    Lv2Host again;
    ASSERT_TRUE(again.loaded());
    again.set("seed", 4);
    ASSERT_TRUE(again.restoreState(state));
    EXPECT_TRUE(again.takeLog().empty());
    EXPECT_EQ(again.get("filter1_cutoff"), 30.0f);
    again.activate();
    EXPECT_EQ(firstDifference(again.run(kFrames, 128, events), heard), -1);
}

// On the General MIDI bank too the state holds the sounds, edits included, and the
// layout of the bank.
TEST(Lv2Instrument, GeneralMidiStateRoundTrips) {
    const std::vector<HostEvent> events = generalMidiPerformance();
    std::vector<float> heard;
    std::string state;
    {
        Lv2Host host;
        ASSERT_TRUE(host.loaded());
        host.set("seed", 2);
        host.set("edit_channel", 2);
        host.activate();
        host.run(128, 128, {});
        host.set("env1_release", 100);
        host.set("reverbSend", 90);
        host.run(128, 128, {});
        state = host.saveState();
        host.activate();
        heard = host.run(kFrames, 128, events);
    }
    EXPECT_NE(firstDifference(heard, play(events, 128, 2, "")), -1); // the edit is heard
    Lv2Host again;
    ASSERT_TRUE(again.loaded());
    again.set("seed", 2);
    ASSERT_TRUE(again.restoreState(state));
    EXPECT_TRUE(again.takeLog().empty());
    again.activate();
    EXPECT_EQ(firstDifference(again.run(kFrames, 128, events), heard), -1);
}

TEST(Lv2Instrument, RunAllocatesNothing) {
    if (!AllocationCountingAvailable()) {
        GTEST_SKIP() << "no counting here: the sanitizers' allocators replace these";
    }
    const std::string patches = writeText("alloc.toml", kPatchText);
    Lv2Host host;
    ASSERT_TRUE(host.loaded());
    host.activate();
    long allocations = 0;
    // General MIDI programs coming and going, then a patch file swapped in while
    // notes play, then controls moved.
    host.run(kFrames, 37, generalMidiPerformance(), &allocations);
    std::vector<HostEvent> events = patchFilePerformance();
    for (HostEvent& e : events) {
        e.frame += kFrames + 5000;
    }
    events.insert(events.begin(), SetPath(kFrames + 1, kPatchFile, patches));
    host.run(kFrames, 37, events, &allocations);
    host.set("filter1_cutoff", 10);
    host.set("edit_channel", 2);
    host.run(kFrames / 4, 1000, {}, &allocations);
    host.set("pan", 3);
    host.run(kFrames / 4, 1000, {}, &allocations);
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(host.takeLog().empty());
}

// The engine is one per process: a second instance is refused with a message, and
// one can be made again once the first is gone.
TEST(Lv2Instrument, OneInstancePerProcess) {
    {
        Lv2Host first;
        ASSERT_TRUE(first.loaded());
        Lv2Host second;
        EXPECT_FALSE(second.loaded());
        const std::vector<std::string> log = second.takeLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("one instance"), std::string::npos) << log[0];
    }
    Lv2Host third;
    EXPECT_TRUE(third.loaded());
}

} // namespace
} // namespace minnow::test

// Patch file parsing and formatting.
#include "tools/compose/patch_text.h"

#include "format/song_image.h"
#include "synth/mix.h"
#include "synth/patch.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <toml++/toml.h>

namespace minnow::tool {

namespace {

// One spelling a patch file may use for a byte, and the byte it stands for; the lists are scanned
// front to back by name when reading and by value when writing, and names compare exactly, case
// included.
struct Choice {
    const char* name;
    uint8_t value;
};

using Choices = std::vector<Choice>;

// Number takes only whole numbers 0..127; Flag also takes true or false and prints as such when
// its byte is 0 or 1; Named also takes one of its names and prints the name whose value matches.
enum class Kind { Number, Flag, Named };

// One named byte of a patch or of the global settings, with the default that DefaultPatch and
// DefaultGlobals store there; choices is set only for Named parameters and points at one of the
// constant lists below, which outlive every Param.
struct Param {
    std::string key; // "osc1.mode", "pan"
    int index;       // byte within the patch (0..83) or the global settings (0..21)
    uint8_t value;   // default
    Kind kind = Kind::Number;
    const Choices* choices = nullptr;
};

// In every list that a Named parameter uses, the first name has value 0, so the 0 default that
// Table::named gives prints as that name (for example "Off" or "Bypass").
const Choices kOscillatorModes = {{"Off", 0},  {"TriSaw", 1}, {"Pulse", 2},
                                  {"Sine", 3}, {"Noise", 4},  {"FmSine", 5}};
const Choices kFilterModes = {{"Bypass", 0},   {"LowPass", 1}, {"BandPass", 2},
                              {"HighPass", 3}, {"Notch", 4},   {"Peak", 5}};
const Choices kDistortionModes = {
    {"Off", 0},         {"Arctan", 1},        {"Clip", 2},           {"Crush", 3},
    {"Decimate", 4},    {"FilterLowPass", 5}, {"FilterBandPass", 6}, {"FilterHighPass", 7},
    {"FilterNotch", 8}, {"FilterPeak", 9}};
const Choices kLfoWaveforms = {
    {"Saw", 0}, {"Triangle", 1}, {"Square", 2}, {"Sine", 3}, {"Random", 4}};
const Choices kPolarities = {{"Positive", 0}, {"Negative", 1}, {"Bipolar", 2}};
const Choices kRoutings = {{"Single", 0}, {"Serial", 1}, {"Parallel", 2}};
const Choices kEffectOrders = {{"DistortionFirst", 0}, {"ModDelayFirst", 1}};
const Choices kCompressorModes = {{"Off", 0}, {"Peak", 1}, {"RMS", 2}};
const Choices kCompressorStereo = {{"Linked", 0}, {"Independent", 1}};

// Sources differ from the mode lists: a modulation entry accepts these names or any number 0..255,
// and SourceName prints the first name whose value matches, so the cc numbers here are the bytes
// themselves.
const Choices kSources = {{"velocity", kSourceVelocity},
                          {"cc1", 1},
                          {"cc2", 2},
                          {"cc3", 3},
                          {"cc4", 4},
                          {"cc5", 5},
                          {"cc6", 6},
                          {"cc7", 7},
                          {"env1", kSourceEnvelope1},
                          {"env2", kSourceEnvelope2},
                          {"lfo1", kSourceLfo1},
                          {"lfo2", kSourceLfo2},
                          {"key", kSourceKey},
                          {"pitch", kSourcePitch}};

// Appends Params to a vector the caller owns, and the helpers lay out the fields of one block at
// consecutive bytes from its base; the order of the calls is the order formatParams writes and
// DestinationName searches.
class Table {
  public:
    explicit Table(std::vector<Param>& params) : params_(params) {}

    // The default is the byte DefaultPatch or DefaultGlobals stores; readers replace it only when
    // the key is written.
    void number(const std::string& key, int index, uint8_t value) {
        params_.push_back({key, index, value});
    }
    // Flags default to 0, which prints as false.
    void flag(const std::string& key, int index) { params_.push_back({key, index, 0, Kind::Flag}); }
    // Keeps the address of choices, so it must be given one of the long-lived lists above, never a
    // temporary.
    void named(const std::string& key, int index, const Choices& choices) {
        params_.push_back({key, index, 0, Kind::Named, &choices});
    }

    // Six bytes from base; for example osc1 at kOscillator1 puts mode at kOscillator1 and volume
    // at kOscillator1 + 5 with default 127.
    void oscillator(const std::string& p, int base) {
        named(p + ".mode", base, kOscillatorModes);
        flag(p + ".ring", base + 1);
        number(p + ".transpose", base + 2, 64);
        number(p + ".detune", base + 3, 64);
        number(p + ".color", base + 4, 64);
        number(p + ".volume", base + 5, 127);
    }
    // Three bytes from base: mode, cutoff, resonance.
    void filter(const std::string& p, int base) {
        named(p + ".mode", base, kFilterModes);
        number(p + ".cutoff", base + 1, 127);
        number(p + ".resonance", base + 2, 0);
    }
    // Four bytes from base, used both for the voice distortion and for the channel distortion.
    void distortion(const std::string& p, int base) {
        named(p + ".mode", base, kDistortionModes);
        number(p + ".drive", base + 1, 32);
        number(p + ".amount", base + 2, 127);
        number(p + ".bias", base + 3, 64);
    }
    // Six bytes from base, attack through gain.
    void envelope(const std::string& p, int base) {
        number(p + ".attack", base, 0);
        number(p + ".decay", base + 1, 0);
        number(p + ".sustain", base + 2, 127);
        number(p + ".sustainSlope", base + 3, 64);
        number(p + ".release", base + 4, 0);
        number(p + ".gain", base + 5, 127);
    }
    // Seven bytes from base; waveform and polarity are Named, keySync and oneShot are Flags.
    void lfo(const std::string& p, int base) {
        named(p + ".waveform", base, kLfoWaveforms);
        flag(p + ".keySync", base + 1);
        flag(p + ".oneShot", base + 2);
        number(p + ".rate", base + 3, 0);
        number(p + ".startPhase", base + 4, 0);
        named(p + ".polarity", base + 5, kPolarities);
        number(p + ".amount", base + 6, 0);
    }
    // Seven bytes from base, used both in each patch's channel block and in the global settings at
    // byte 4.
    void modDelay(const std::string& p, int base) {
        number(p + ".amount", base, 64);
        number(p + ".feedback", base + 1, 64);
        number(p + ".delayLeft", base + 2, 0);
        number(p + ".delayRight", base + 3, 0);
        number(p + ".lfoRate", base + 4, 0);
        number(p + ".lfoDepth", base + 5, 0);
        number(p + ".lfoPhase", base + 6, 64);
    }
    // Nine bytes from base, used both in each patch and in the global settings at byte 13.
    void compressor(const std::string& p, int base) {
        named(p + ".mode", base, kCompressorModes);
        named(p + ".stereo", base + 1, kCompressorStereo);
        flag(p + ".autoGain", base + 2);
        number(p + ".lookahead", base + 3, 0);
        number(p + ".threshold", base + 4, 127);
        number(p + ".ratio", base + 5, 0);
        number(p + ".attack", base + 6, 0);
        number(p + ".release", base + 7, 0);
        number(p + ".outputGain", base + 8, 64);
    }

  private:
    // A reference: the vector must outlive the Table, which holds here because each Table lives
    // only inside the lambda that fills its vector.
    std::vector<Param>& params_;
};

// The 84 parameter bytes of a patch, in byte order.
const std::vector<Param>& patchParams() {
    // Built once, on the first call, by the lambda; indexOf tells the patch table from the global
    // one by address, so callers must pass this very vector, not a copy.
    static const std::vector<Param> params = [] {
        std::vector<Param> v;
        Table t(v);
        t.number("pan", kPan, 64);
        t.number("voiceTranspose", kVoiceTranspose, 64);
        t.oscillator("osc1", kOscillator1);
        t.oscillator("osc2", kOscillator2);
        t.oscillator("osc3", kOscillator3);
        t.filter("filter1", kFilter1);
        t.filter("filter2", kFilter2);
        t.named("routing", kRouting, kRoutings);
        t.number("balance", kBalance, 64);
        t.distortion("distortion", kVoiceDistortion);
        t.envelope("env1", kEnvelope1);
        t.envelope("env2", kEnvelope2);
        t.lfo("lfo1", kLfo1);
        t.lfo("lfo2", kLfo2);
        t.flag("phaseReset", kPhaseReset);
        // Channel parameters are numbered from kFirstChannelDestination, so one number serves both
        // as the byte's index here and as the modulation destination that destinationValue returns
        // and DestinationName names.
        const int c = kFirstChannelDestination;
        t.number("channelVolume", c + kChannelVolume, 127);
        t.number("reverbSend", c + kReverbSend, 0);
        t.number("delaySend", c + kDelaySend, 0);
        t.named("effectOrder", c + kEffectOrder, kEffectOrders);
        t.number("bassBoost.boost", c + kBassBoost, 0);
        t.distortion("channelDistortion", c + kChannelDistortion);
        t.modDelay("modDelay", c + kChannelModDelay);
        t.compressor("compressor", c + kChannelCompressor);
        return v;
    }();
    return params;
}

// The 22 bytes of the global settings, in byte order.
const std::vector<Param>& globalParams() {
    // Indices are literal: reverb 0..3, modDelay 4..10, the two master cuts 11 and 12, compressor
    // 13..21.
    static const std::vector<Param> params = [] {
        std::vector<Param> v;
        Table t(v);
        t.number("reverb.time", 0, 64);
        t.number("reverb.highCut", 1, 127);
        t.number("reverb.lowCut", 2, 0);
        t.number("reverb.inputGain", 3, 0);
        t.modDelay("modDelay", 4);
        t.number("lowCutMaster", 11, 0);
        t.number("highCutMaster", 12, 127);
        t.compressor("compressor", 13);
        return v;
    }();
    return params;
}

// Names to parameters and the names of groups ("osc1" of "osc1.mode"), for the
// lookups of every key of every patch a file holds.
struct ParamIndex {
    // Views into the keys of the static Param vectors, which live as long as the program; emplace
    // keeps the first Param if two shared a key.
    std::unordered_map<std::string_view, const Param*> byKey;
    // The part of each dotted key before its first dot, so "osc1" and "bassBoost" are groups while
    // "pan" is not.
    std::unordered_set<std::string_view> groups;

    explicit ParamIndex(const std::vector<Param>& params) {
        for (const Param& p : params) {
            byKey.emplace(p.key, &p);
            const size_t dot = p.key.find('.');
            if (dot != std::string::npos) {
                groups.emplace(std::string_view(p.key).substr(0, dot));
            }
        }
    }
};

// Any vector other than patchParams() gets the global index, so the two Param lists are the only
// valid arguments.
const ParamIndex& indexOf(const std::vector<Param>& params) {
    static const ParamIndex patch(patchParams());
    static const ParamIndex global(globalParams());
    return &params == &patchParams() ? patch : global;
}

// Takes the full key such as "osc1.mode"; a bare group name like "osc1" is not a parameter and
// gives nullptr, as does any unknown key.
const Param* findParam(const std::vector<Param>& params, std::string_view key) {
    const auto& byKey = indexOf(params).byKey;
    const auto found = byKey.find(key);
    return found == byKey.end() ? nullptr : found->second;
}

bool isGroup(const std::vector<Param>& params, std::string_view key) {
    return indexOf(params).groups.count(key) != 0;
}

// Quotes each name and joins them as prose; for the compressor modes the loop gives "Off", then ,
// "Peak", then, the last, or "RMS", ending as "Off", "Peak" or "RMS"; one name gives just that
// name quoted.
std::string choiceList(const Choices& choices) {
    std::string list;
    for (size_t i = 0; i < choices.size(); ++i) {
        list += (i == 0 ? "\"" : i + 1 == choices.size() ? " or \"" : ", \"");
        list += choices[i].name;
        list += '"';
    }
    return list;
}

// Text from the file as an error message quotes it: a key or a string of any length
// may be written, and one line should stay one line.
constexpr size_t kQuotedBytes = 60;

// Text of at most 60 bytes comes back whole; longer text is cut at byte 60, moved back while that
// byte is a UTF-8 continuation byte (10xxxxxx) so the cut falls before a lead byte; a 100-byte
// text whose byte 60 continues a character gives 59 bytes and "... (100 bytes)".
std::string quotedText(std::string_view text) {
    if (text.size() <= kQuotedBytes) {
        return std::string(text);
    }
    size_t keep = kQuotedBytes;
    while (keep > 0 && (static_cast<uint8_t>(text[keep]) & 0xC0) == 0x80) {
        --keep; // not inside a UTF-8 sequence
    }
    return std::string(text.substr(0, keep)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Reports the line and column where the offending node starts, as the TOML reader recorded them,
// so each error points at the value that is at fault.
[[noreturn]] void failAt(const toml::node& node, const std::string& problem) {
    const auto& where = node.source().begin;
    throw PatchTextError(static_cast<int>(where.line), static_cast<int>(where.column), problem);
}

// Renders a value for an error message; fractions are not printed, and every type not listed
// (dates, times) falls to the default.
std::string describe(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string:
        return "the text \"" + quotedText(node.as_string()->get()) + "\"";
    case toml::node_type::integer:
        return std::to_string(node.as_integer()->get());
    case toml::node_type::floating_point:
        return "a fraction";
    case toml::node_type::boolean:
        return node.as_boolean()->get() ? "true" : "false";
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    default:
        return "a date or time";
    }
}

// Rejects anything but an integer in 0..high, naming the key and what was written, for example
// amount = 300 gives "amount = 300: needs a whole number 0..255"; every caller passes 255, so the
// accepted value fits in a byte.
uint8_t integerIn(const toml::node& node, const std::string& key, int64_t high) {
    if (!node.is_integer() || node.as_integer()->get() < 0 || node.as_integer()->get() > high) {
        failAt(node,
               key + " = " + describe(node) + ": needs a whole number 0.." + std::to_string(high));
    }
    return static_cast<uint8_t>(node.as_integer()->get());
}

// A Named parameter accepts one of its names or any number 0..127, even one with no name; a Flag
// accepts true, false or a number; any other value, a wrong-case name included, fails with the
// accepted forms listed.
uint8_t paramValue(const toml::node& node, const Param& param) {
    if (param.kind == Kind::Named && node.is_string()) {
        const std::string_view name = node.as_string()->get();
        for (const Choice& c : *param.choices) {
            if (name == c.name) {
                return c.value;
            }
        }
        failAt(node, param.key + ": unknown name \"" + quotedText(name) + "\"; one of " +
                         choiceList(*param.choices) + ", or a number 0..127");
    }
    if (param.kind == Kind::Flag && node.is_boolean()) {
        return node.as_boolean()->get() ? 1 : 0;
    }
    if (!node.is_integer() || node.as_integer()->get() < 0 || node.as_integer()->get() > 127) {
        std::string wanted = "a whole number 0..127";
        if (param.kind == Kind::Named) {
            wanted = choiceList(*param.choices) + " or " + wanted;
        } else if (param.kind == Kind::Flag) {
            wanted = "true, false or " + wanted;
        }
        failAt(node, param.key + " = " + describe(node) + ": needs " + wanted);
    }
    return static_cast<uint8_t>(node.as_integer()->get());
}

// Walks a table whose keys are parameter names, either dotted ("osc1.mode = ...")
// or grouped ("osc1 = { mode = ... }"): both are the same TOML. Keys that `other`
// takes (polyphony, modulation, ...) are handed to it first.
template <typename Other>
void readParams(const toml::table& table, const std::vector<Param>& params, uint8_t* bytes,
                Other other) {
    // For each key, other is asked first, then a table value is read as a group and anything else
    // as a single parameter.
    for (auto&& [name, node] : table) {
        const std::string key(name.str());
        // Keys that other claims (program, polyphony, modulation, extraBytes) never reach the
        // parameter lookup; other returns false to pass a key on.
        if (other(key, node)) {
            continue;
        }
        // A table inside a group is not followed: its dotted name may match a parameter, and then
        // paramValue rejects it as "a table".
        if (const toml::table* group = node.as_table()) {
            if (!isGroup(params, key)) {
                failAt(node, "unknown parameter group \"" + quotedText(key) + "\"");
            }
            for (auto&& [inner, value] : *group) {
                const std::string full = key + "." + std::string(inner.str());
                const Param* param = findParam(params, full);
                if (param == nullptr) {
                    failAt(value, "unknown parameter \"" + quotedText(full) + "\"");
                }
                // Writes straight into the caller's buffer at the parameter's index, so that
                // buffer must cover every index of params.
                bytes[param->index] = paramValue(value, *param);
            }
            continue;
        }
        const Param* param = findParam(params, key);
        if (param == nullptr) {
            // A group name given a plain value, such as osc1 = 3, gets a hint to write its members
            // instead.
            failAt(node, isGroup(params, key)
                             ? "\"" + key + "\" is a group of parameters, not a value (write " +
                                   key + ".NAME = VALUE)"
                             : "unknown parameter \"" + quotedText(key) + "\"");
        }
        bytes[param->index] = paramValue(node, *param);
    }
}

// A name from kSources, or any whole number 0..255 as the raw source byte.
uint8_t sourceValue(const toml::node& node) {
    if (const auto* text = node.as_string()) {
        for (const Choice& c : kSources) {
            if (text->get() == c.name) {
                return c.value;
            }
        }
        failAt(node, "source: unknown source \"" + quotedText(text->get()) + "\"; one of " +
                         choiceList(kSources) + ", or a number 0..255");
    }
    return integerIn(node, "source", 255);
}

// A name resolves to that patch parameter's byte index, so "osc1.volume" becomes kOscillator1 + 5;
// only patch parameters are accepted by name, never global ones, and numbers 0..255 pass through
// as raw bytes.
uint8_t destinationValue(const toml::node& node) {
    if (const auto* text = node.as_string()) {
        const Param* param = findParam(patchParams(), text->get());
        if (param == nullptr) {
            failAt(node, "destination: unknown parameter \"" + quotedText(text->get()) +
                             "\"; a patch parameter name such as \"osc1.volume\" or "
                             "\"channelVolume\", or a number 0..255");
        }
        return static_cast<uint8_t>(param->index);
    }
    return integerIn(node, "destination", 255);
}

// Entries keep the file's order; at most 255 are allowed, the count that the one byte
// DecodePatchBank reads at kModEntryCountOffset can hold.
std::vector<PatchModulation> readModulation(const toml::node& node) {
    const toml::array* entries = node.as_array();
    if (entries == nullptr) {
        failAt(node, "modulation must be an array of { source, amount, destination } entries");
    }
    if (entries->size() > 255) {
        failAt(node, "modulation has " + std::to_string(entries->size()) +
                         " entries; a patch holds at most 255");
    }
    std::vector<PatchModulation> mods;
    for (const toml::node& element : *entries) {
        const toml::table* entry = element.as_table();
        if (entry == nullptr) {
            failAt(element, "a modulation entry must be a table { source = ..., amount = ..., "
                            "destination = ... }");
        }
        // Slots 0, 1 and 2 hold source, amount and destination; an unknown key fails inside the
        // loop, before missing keys are checked after it.
        const toml::node* parts[3] = {nullptr, nullptr, nullptr};
        for (auto&& [name, value] : *entry) {
            const std::string_view key = name.str();
            const int slot = key == "source"        ? 0
                             : key == "amount"      ? 1
                             : key == "destination" ? 2
                                                    : -1;
            if (slot < 0) {
                failAt(value, "unknown modulation key \"" + quotedText(key) +
                                  "\"; an entry has source, amount and destination");
            }
            parts[slot] = &value;
        }
        if (parts[0] == nullptr || parts[1] == nullptr || parts[2] == nullptr) {
            failAt(element, "a modulation entry needs all of source, amount and destination");
        }
        // Elements of a braced list are evaluated left to right, so a bad source is reported
        // before a bad amount or destination.
        mods.push_back({sourceValue(*parts[0]), integerIn(*parts[1], "amount", 255),
                        destinationValue(*parts[2])});
    }
    return mods;
}

// Starts from the defaults, so keys left out keep them; voice and channel bytes share one buffer,
// channel bytes from kVoiceParamCount on, the same split DefaultPatch uses, and go back to their
// arrays afterwards.
PatchData readPatch(const toml::table& table, size_t program) {
    PatchData patch = DefaultPatch();
    uint8_t bytes[kVoiceParamCount + kChannelParamCount];
    std::copy(patch.voice.begin(), patch.voice.end(), bytes);
    std::copy(patch.channel.begin(), patch.channel.end(), bytes + kVoiceParamCount);
    readParams(table, patchParams(), bytes, [&](const std::string& key, const toml::node& node) {
        if (key == "program") {
            // program may be omitted, but if written it must equal the patch's position: the third
            // [[patch]] is program 2, and program = 3 there fails.
            if (!node.is_integer() || node.as_integer()->get() != static_cast<int64_t>(program)) {
                failAt(node, "program = " + describe(node) + ": this is patch number " +
                                 std::to_string(program) +
                                 " in the file, and patches play the program of their position");
            }
            return true;
        }
        if (key == "polyphony") {
            patch.polyphony = integerIn(node, "polyphony", 255);
            return true;
        }
        if (key == "modulation") {
            patch.modulations = readModulation(node);
            return true;
        }
        return false;
    });
    std::copy(bytes, bytes + kVoiceParamCount, patch.voice.begin());
    std::copy(bytes + kVoiceParamCount, bytes + kVoiceParamCount + kChannelParamCount,
              patch.channel.begin());
    return patch;
}

// Named bytes come first, then any extraBytes are appended raw after them.
std::vector<uint8_t> readGlobals(const toml::table& table) {
    std::vector<uint8_t> globals = DefaultGlobals();
    std::vector<uint8_t> extra;
    readParams(table, globalParams(), globals.data(),
               [&](const std::string& key, const toml::node& node) {
                   if (key != "extraBytes") {
                       return false;
                   }
                   const toml::array* bytes = node.as_array();
                   if (bytes == nullptr) {
                       failAt(node, "extraBytes must be an array of whole numbers 0..255");
                   }
                   for (const toml::node& b : *bytes) {
                       extra.push_back(integerIn(b, "extraBytes", 255));
                   }
                   return true;
               });
    // globals still has its default size here, since readParams only overwrites its bytes, so
    // limit is the room left after the named bytes.
    const size_t limit = static_cast<size_t>(kMaxGlobalSettingsSize) - globals.size();
    if (extra.size() > limit) {
        // extra is non-empty only when the extraBytes key was read, so the lookup finds its node
        // here.
        failAt(*table.get("extraBytes"), "extraBytes holds " + std::to_string(extra.size()) +
                                             " bytes; at most " + std::to_string(limit) + " fit");
    }
    globals.insert(globals.end(), extra.begin(), extra.end());
    return globals;
}

// A Named byte with no name and a Flag byte above 1 print as numbers, forms that paramValue reads
// back when they lie in 0..127.
std::string formatValue(const Param& param, uint8_t byte) {
    if (param.kind == Kind::Named) {
        for (const Choice& c : *param.choices) {
            if (c.value == byte) {
                return std::string("\"") + c.name + "\"";
            }
        }
    }
    if (param.kind == Kind::Flag && byte <= 1) {
        return byte ? "true" : "false";
    }
    return std::to_string(byte);
}

// One line per parameter without a group, one inline table per group.
void formatParams(std::ostream& out, const std::vector<Param>& params, const uint8_t* bytes) {
    // Keys of one group must be consecutive in params: a group is written as one run, ending at
    // the first key without its prefix, and a split group would write the same name twice.
    size_t i = 0;
    while (i < params.size()) {
        const std::string& key = params[i].key;
        const size_t dot = key.find('.');
        if (dot == std::string::npos) {
            out << key << " = " << formatValue(params[i], bytes[params[i].index]) << "\n";
            ++i;
            continue;
        }
        // The prefix keeps the dot, so "filter1." never matches a key of another group that merely
        // starts with "filter1"; a one-member group such as bassBoost prints as bassBoost = {
        // boost = 0 }.
        const std::string group = key.substr(0, dot + 1);
        out << key.substr(0, dot) << " = { ";
        bool first = true;
        for (; i < params.size() && params[i].key.compare(0, group.size(), group) == 0; ++i) {
            out << (first ? "" : ", ") << params[i].key.substr(group.size()) << " = "
                << formatValue(params[i], bytes[params[i].index]);
            first = false;
        }
        out << " }\n";
    }
}

} // namespace

// Sends each default to the voice array or, at index minus kVoiceParamCount, to the channel array.
PatchData DefaultPatch() {
    PatchData patch;
    for (const Param& p : patchParams()) {
        if (p.index < kVoiceParamCount) {
            patch.voice[p.index] = p.value;
        } else {
            patch.channel[p.index - kVoiceParamCount] = p.value;
        }
    }
    patch.polyphony = 32; // no limit of its own beyond the engine's 32 voices
    return patch;
}

// Sized to kGlobalSettingsSize with every byte 0, then each named byte set to its default.
std::vector<uint8_t> DefaultGlobals() {
    std::vector<uint8_t> globals(kGlobalSettingsSize);
    for (const Param& p : globalParams()) {
        globals[p.index] = p.value;
    }
    return globals;
}

PatchSet ParsePatchText(std::string_view text) {
    toml::table root;
    try {
        // A parse error becomes a PatchTextError at the reader's reported position, so callers
        // handle one kind of error for syntax and for content.
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        throw PatchTextError(static_cast<int>(e.source().begin.line),
                             static_cast<int>(e.source().begin.column),
                             // The reader's message whole: its cause is often at
                             // the end ("cannot redefine existing table 'name'"),
                             // and it is one line of a few hundred bytes at most,
                             // with control characters escaped.
                             std::string(e.description()));
    }
    // Without a [globals] table the defaults stand; without [[patch]] the set has no patches.
    PatchSet set;
    set.globals = DefaultGlobals();
    for (auto&& [name, node] : root) {
        const std::string_view key = name.str();
        if (key == "globals") {
            const toml::table* table = node.as_table();
            if (table == nullptr) {
                failAt(node, "globals must be a table: [globals]");
            }
            set.globals = readGlobals(*table);
        } else if (key == "patch") {
            const toml::array* patches = node.as_array();
            if (patches == nullptr) {
                failAt(node, "patch must be an array of tables: [[patch]]");
            }
            // Running size of the bank: per patch a 4-byte offset word, its header and its
            // entries; a patch with 3 entries adds 4 + kPatchHeaderSize + 3 × kModEntrySize, and
            // the first patch to pass kMaxPatchBankSize is reported.
            size_t bankBytes = 0;
            for (const toml::node& element : *patches) {
                const toml::table* table = element.as_table();
                if (table == nullptr) {
                    failAt(element, "each patch must be a table: [[patch]]");
                }
                // The current count is the position of this patch, which readPatch holds any
                // program key to.
                set.patches.push_back(readPatch(*table, set.patches.size()));
                // Its offset in the table, then the patch itself.
                bankBytes += 4 + kPatchHeaderSize + kModEntrySize * set.patches.back().modulations.size();
                if (bankBytes > static_cast<size_t>(kMaxPatchBankSize)) {
                    failAt(element, "the patch bank grows to " + std::to_string(bankBytes) +
                                        " bytes with patch " +
                                        std::to_string(set.patches.size() - 1) +
                                        "; a song holds at most " +
                                        std::to_string(kMaxPatchBankSize));
                }
            }
        } else {
            failAt(node, "unknown key \"" + quotedText(key) +
                             "\"; a patch file holds [globals] and [[patch]] tables");
        }
    }
    return set;
}

// Copies each patch parameter for callers outside this file; the choices list is filled only where
// the parameter has names, which Flags do not.
std::vector<PatchParameter> PatchParameters() {
    std::vector<PatchParameter> list;
    for (const Param& p : patchParams()) {
        PatchParameter out{p.key, p.index, p.value, p.kind == Kind::Flag, {}};
        if (p.choices != nullptr) {
            for (const Choice& c : *p.choices) {
                out.choices.emplace_back(c.name, c.value);
            }
        }
        list.push_back(std::move(out));
    }
    return list;
}

// The first source with that value, else the number in decimal.
std::string SourceName(uint8_t source) {
    for (const Choice& c : kSources) {
        if (c.value == source) {
            return c.name;
        }
    }
    return std::to_string(source);
}

// Scans the patch parameters in byte order and returns the first key at that index; bytes no
// parameter covers come back as numbers.
std::string DestinationName(uint8_t destination) {
    for (const Param& p : patchParams()) {
        if (p.index == destination) {
            return p.key;
        }
    }
    return std::to_string(destination);
}

// Writes the globals, then each patch with program set to its position and polyphony written out,
// so ParsePatchText reads the text back to the same bytes; an empty modulation list is still
// written as modulation = [].
std::string FormatPatchText(const PatchSet& set) {
    std::ostringstream out;
    out << "[globals]\n";
    formatParams(out, globalParams(), set.globals.data());
    if (set.globals.size() > static_cast<size_t>(kGlobalSettingsSize)) {
        out << "extraBytes = [";
        for (size_t i = kGlobalSettingsSize; i < set.globals.size(); ++i) {
            out << (i == static_cast<size_t>(kGlobalSettingsSize) ? "" : ", ")
                << static_cast<int>(set.globals[i]);
        }
        out << "]\n";
    }
    for (size_t p = 0; p < set.patches.size(); ++p) {
        const PatchData& patch = set.patches[p];
        // The same combined voice-then-channel buffer that readPatch fills, so formatParams can
        // index it by Param::index.
        uint8_t bytes[kVoiceParamCount + kChannelParamCount];
        std::copy(patch.voice.begin(), patch.voice.end(), bytes);
        std::copy(patch.channel.begin(), patch.channel.end(), bytes + kVoiceParamCount);
        out << "\n[[patch]]\nprogram = " << p
            << "\npolyphony = " << static_cast<int>(patch.polyphony) << "\n";
        formatParams(out, patchParams(), bytes);
        if (patch.modulations.empty()) {
            out << "modulation = []\n";
            continue;
        }
        out << "modulation = [\n";
        for (const PatchModulation& m : patch.modulations) {
            const std::string source = SourceName(m.source);
            const std::string destination = DestinationName(m.destination);
            // Names start with a letter and unnamed bytes with a digit, so names are quoted as
            // TOML strings while numbers stay bare and read back through integerIn.
            const bool namedSource = source[0] < '0' || source[0] > '9';
            const bool namedDestination = destination[0] < '0' || destination[0] > '9';
            out << "  { source = " << (namedSource ? "\"" + source + "\"" : source)
                << ", amount = " << static_cast<int>(m.amount) << ", destination = "
                << (namedDestination ? "\"" + destination + "\"" : destination) << " },\n";
        }
        out << "]\n";
    }
    return out.str();
}

// The bank opens with one offset word per program, each counted from the bank's start; the first
// offset is where the first patch begins, which is the end of the offset table, so dividing it by
// 4 gives the count, and a first word of 12 gives 3 programs.
std::vector<PatchData> DecodePatchBank(const uint8_t* bank) {
    const uint32_t programs = ReadWord(bank) / 4;
    std::vector<PatchData> patches(programs);
    for (uint32_t p = 0; p < programs; ++p) {
        const uint8_t* bytes = bank + ReadWord(bank + 4 * static_cast<size_t>(p));
        PatchData& patch = patches[p];
        std::copy(bytes, bytes + kVoiceParamCount, patch.voice.begin());
        std::copy(bytes + kVoiceParamCount, bytes + kVoiceParamCount + kChannelParamCount,
                  patch.channel.begin());
        // After the voice and channel bytes, each patch carries its polyphony and its entry count
        // at fixed offsets, and its entries begin at kPatchHeaderSize, kModEntrySize bytes apart,
        // with source, amount and destination as the first three bytes.
        patch.polyphony = bytes[kPolyphonyOffset];
        const uint8_t* entry = bytes + kPatchHeaderSize;
        for (int e = 0; e < bytes[kModEntryCountOffset]; ++e, entry += kModEntrySize) {
            patch.modulations.push_back({entry[0], entry[1], entry[2]});
        }
    }
    return patches;
}

} // namespace minnow::tool

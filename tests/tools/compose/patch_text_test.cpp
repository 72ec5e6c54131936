// The patch file: every name reaches its byte, defaults fill what is unset, what
// FormatPatchText writes ParsePatchText reads back to the same bytes, and every
// fault is reported at its line.
#include "format/song_image.h"
#include "synth/patch.h"
#include "tests/tools/tool_fixture.h"
#include "tools/compose/patch_text.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace minnow {
namespace {

using tool::ParsePatchText;
using tool::PatchSet;
using tool::PatchTextError;

// The byte a one-line patch sets, read back from the patch.
uint8_t patchByte(const PatchData& p, int index) {
    // Each test feeds TOML text to ParsePatchText and checks the PatchSet it returns: the globals
    // byte vector and, for each [[patch]], the voice and channel byte arrays, polyphony and
    // modulation entries. Expected values start from DefaultPatch() or DefaultGlobals() with one
    // byte changed, so a whole-array comparison also shows that no other byte moved.
    // FormatPatchText output is checked by parsing it back and comparing the WritePatchBank bytes,
    // and rejected text by the line, column and message of the PatchTextError. patchByte reads the
    // single numbering the cases use: indices below kVoiceParamCount are voice bytes, and the rest
    // are channel bytes counted from kVoiceParamCount.
    return index < kVoiceParamCount ? p.voice[index] : p.channel[index - kVoiceParamCount];
}

TEST(PatchText, NamesReachTheirBytes) {
    struct Case {
        const char* line;
        int index;
        uint8_t value;
    };
    // Channel cases add this base to a channel field, and the checks below subtract
    // kVoiceParamCount to reach channel[]. Channel fields therefore follow the voice fields in one
    // numbering, as DestinationName(58) and (59) also show.
    const int c = kFirstChannelDestination;
    // Names of modes map to their position number (TriSaw 1, FmSine 5, Peak 5). true gives 1, and
    // a flag also takes a plain 1, as lfo2.oneShot shows. Offsets such as kOscillator3 + 5 pick a
    // field within its block.
    const std::vector<Case> cases = {
        {"pan = 3", kPan, 3},
        {"voiceTranspose = 70", kVoiceTranspose, 70},
        {"osc1.mode = \"TriSaw\"", kOscillator1, 1},
        {"osc2.mode = \"FmSine\"", kOscillator2, 5},
        {"osc3.ring = true", kOscillator3 + 1, 1},
        {"osc3.volume = 5", kOscillator3 + 5, 5},
        {"osc2.color = 9", kOscillator2 + 4, 9},
        {"filter1.mode = \"LowPass\"", kFilter1, 1},
        {"filter2.mode = \"Peak\"", kFilter2, 5},
        {"filter2.resonance = 11", kFilter2 + 2, 11},
        {"routing = \"Parallel\"", kRouting, 2},
        {"balance = 12", kBalance, 12},
        {"distortion.mode = \"FilterPeak\"", kVoiceDistortion, 9},
        {"distortion.bias = 13", kVoiceDistortion + 3, 13},
        {"env1.attack = 10", kEnvelope1, 10},
        {"env2.sustainSlope = 14", kEnvelope2 + 3, 14},
        {"env2.gain = 15", kEnvelope2 + 5, 15},
        {"lfo1.waveform = \"Random\"", kLfo1, 4},
        {"lfo1.keySync = true", kLfo1 + 1, 1},
        {"lfo2.oneShot = 1", kLfo2 + 2, 1},
        {"lfo2.polarity = \"Bipolar\"", kLfo2 + 5, 2},
        {"lfo2.amount = 16", kLfo2 + 6, 16},
        {"phaseReset = true", kPhaseReset, 1},
        {"channelVolume = 17", c + kChannelVolume, 17},
        {"reverbSend = 18", c + kReverbSend, 18},
        {"delaySend = 19", c + kDelaySend, 19},
        {"effectOrder = \"ModDelayFirst\"", c + kEffectOrder, 1},
        {"bassBoost.boost = 20", c + kBassBoost, 20},
        {"channelDistortion.mode = \"Clip\"", c + kChannelDistortion, 2},
        {"channelDistortion.drive = 21", c + kChannelDistortion + 1, 21},
        {"modDelay.amount = 22", c + kChannelModDelay, 22},
        {"modDelay.lfoPhase = 23", c + kChannelModDelay + 6, 23},
        {"compressor.mode = \"RMS\"", c + kChannelCompressor, 2},
        {"compressor.stereo = \"Independent\"", c + kChannelCompressor + 1, 1},
        {"compressor.autoGain = true", c + kChannelCompressor + 2, 1},
        {"compressor.outputGain = 24", c + kChannelCompressor + 8, 24},
        {"osc1 = { mode = \"Noise\" }", kOscillator1, 4}, // a grouped key is the same key
    };
    // Each line is parsed on its own under a [[patch]] header. The expected patch is the default
    // with just that byte set, and comparing both arrays whole shows that the name reaches no
    // other byte.
    for (const Case& k : cases) {
        const PatchSet set = ParsePatchText(std::string("[[patch]]\n") + k.line + "\n");
        ASSERT_EQ(set.patches.size(), 1u) << k.line;
        PatchData expected = tool::DefaultPatch();
        if (k.index < kVoiceParamCount) {
            expected.voice[k.index] = k.value;
        } else {
            expected.channel[k.index - kVoiceParamCount] = k.value;
        }
        EXPECT_EQ(set.patches[0].voice, expected.voice) << k.line;
        EXPECT_EQ(set.patches[0].channel, expected.channel) << k.line;
        EXPECT_EQ(patchByte(set.patches[0], k.index), k.value) << k.line;
    }
}

TEST(PatchText, GlobalNamesReachTheirBytes) {
    // The global names are listed in byte order, 0 to 21, and 99 stays within the 0..127 that the
    // named globals take.
    const std::vector<std::pair<const char*, int>> cases = {
        {"reverb.time", 0},           {"reverb.highCut", 1},
        {"reverb.lowCut", 2},         {"reverb.inputGain", 3},
        {"modDelay.amount", 4},       {"modDelay.feedback", 5},
        {"modDelay.delayLeft", 6},    {"modDelay.delayRight", 7},
        {"modDelay.lfoRate", 8},      {"modDelay.lfoDepth", 9},
        {"modDelay.lfoPhase", 10},    {"lowCutMaster", 11},
        {"highCutMaster", 12},        {"compressor.mode", 13},
        {"compressor.stereo", 14},    {"compressor.autoGain", 15},
        {"compressor.lookahead", 16}, {"compressor.threshold", 17},
        {"compressor.ratio", 18},     {"compressor.attack", 19},
        {"compressor.release", 20},   {"compressor.outputGain", 21},
    };
    for (const auto& [key, index] : cases) {
        // Dotted keys under [globals] name the bytes. The whole vector is compared, so each name
        // must change only its own index.
        const PatchSet set = ParsePatchText(std::string("[globals]\n") + key + " = 99\n");
        std::vector<uint8_t> expected = tool::DefaultGlobals();
        expected[index] = 99;
        EXPECT_EQ(set.globals, expected) << key;
    }
}

TEST(PatchText, ModulationEntriesTakeNamesOrNumbers) {
    const PatchSet set = ParsePatchText(R"([[patch]]
modulation = [
  { source = "cc7", amount = 89, destination = "channelVolume" },
  { source = "velocity", amount = 127, destination = "env1.gain" },
  { source = "key", amount = 0, destination = "osc1.transpose" },
  { source = "lfo2", amount = 70, destination = "compressor.outputGain" },
  { source = 200, amount = 255, destination = 250 },
]
)");
    ASSERT_EQ(set.patches.size(), 1u);
    const auto& m = set.patches[0].modulations;
    ASSERT_EQ(m.size(), 5u);
    // Sources by name: cc7 is 7, velocity 0, key 12 and lfo2 11. Destinations by name use the
    // patch byte numbering: channelVolume 59, env1.gain 37, osc1.transpose 4 and
    // compressor.outputGain 83. Plain numbers pass through as given, even 250, which is past the
    // last named destination.
    const int expected[5][3] = {
        {7, 89, 59}, {0, 127, 37}, {12, 0, 4}, {11, 70, 83}, {200, 255, 250}};
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].source, expected[i][0]) << i;
        EXPECT_EQ(m[i].amount, expected[i][1]) << i;
        EXPECT_EQ(m[i].destination, expected[i][2]) << i;
    }
}

TEST(PatchText, UnsetParametersTakeTheNeutralDefaults) {
    // The second patch may say program = 1 because the program must match the patch's place in the
    // list; patch number 0 rejects it in the fault cases. Keys after the second header belong to
    // the second patch only.
    const PatchSet set = ParsePatchText("[[patch]]\n[[patch]]\nprogram = 1\npolyphony = 3\n");
    ASSERT_EQ(set.patches.size(), 2u);
    const PatchData& p = set.patches[0];
    // An unset polyphony becomes 32.
    EXPECT_EQ(p.polyphony, 32);
    EXPECT_TRUE(p.modulations.empty());
    EXPECT_EQ(set.patches[1].polyphony, 3);
    // Oscillators, filters, distortions and effects off; centred values at 64; unity gains.
    EXPECT_EQ(p.voice[kOscillator1], 0);
    EXPECT_EQ(p.voice[kOscillator1 + 2], 64);
    EXPECT_EQ(p.voice[kOscillator1 + 3], 64);
    EXPECT_EQ(p.voice[kFilter1], 0);
    EXPECT_EQ(p.voice[kPan], 64);
    EXPECT_EQ(p.voice[kVoiceDistortion], 0);
    EXPECT_EQ(p.voice[kEnvelope1 + 2], 127);
    EXPECT_EQ(p.voice[kEnvelope1 + 3], 64);
    EXPECT_EQ(p.voice[kLfo1 + 6], 0);
    EXPECT_EQ(p.channel[kChannelVolume], 127);
    EXPECT_EQ(p.channel[kBassBoost], 0);
    EXPECT_EQ(p.channel[kChannelModDelay], 64);
    EXPECT_EQ(p.channel[kChannelCompressor], 0);
    EXPECT_EQ(p.channel[kChannelCompressor + 8], 64);
    const std::vector<uint8_t> g = set.globals;
    // The defaults hold exactly the 22 named globals, with no extra bytes.
    ASSERT_EQ(g.size(), 22u);
    EXPECT_EQ(g[3], 0);    // no reverb input
    EXPECT_EQ(g[4], 64);   // echo off
    EXPECT_EQ(g[12], 127); // high cut bypassed
    EXPECT_EQ(g[13], 0);   // master compressor off
    EXPECT_EQ(g[21], 64);
}

// Random bytes over the whole range each field takes, as a checked bank may hold
// them: formatting and parsing give them back exactly.
TEST(PatchText, FormattedTextParsesBackToTheSameBytes) {
    // Five seeds vary the shape: the globals get 27, 32, 22, 27 and 32 bytes, and the set gets 2,
    // 3, 4, 1 and 2 patches.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        std::mt19937 rng(seed);
        auto byte = [&](int high) {
            return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, high)(rng));
        };
        PatchSet set;
        set.globals.resize(22 + seed % 3 * 5);
        for (uint8_t& g : set.globals) {
            g = byte(127);
        }
        // The 22 named globals stay within 0..127. Bytes past them take the full 0..255, the range
        // the extraBytes entries accept.
        for (size_t i = 22; i < set.globals.size(); ++i) {
            set.globals[i] = byte(255);
        }
        set.patches.resize(1 + seed % 4);
        for (PatchData& p : set.patches) {
            for (uint8_t& v : p.voice) {
                v = byte(seed % 2 ? 127 : 10); // small values hit the names of modes and flags
            }
            for (uint8_t& v : p.channel) {
                v = byte(seed % 2 ? 127 : 10);
            }
            p.polyphony = byte(255);
            // Each patch gets between zero and six modulation entries, with all three bytes over
            // 0..255, so numbers outside the named sources and destinations are covered.
            p.modulations.resize(byte(6));
            for (PatchModulation& m : p.modulations) {
                m = {byte(255), byte(255), byte(255)};
            }
        }
        const std::string text = tool::FormatPatchText(set);
        const PatchSet back = ParsePatchText(text);
        EXPECT_EQ(back.globals, set.globals) << seed;
        ASSERT_EQ(back.patches.size(), set.patches.size()) << seed;
        // Comparing the written banks covers polyphony and modulations as well as the parameter
        // bytes, and the text is printed on failure.
        EXPECT_EQ(WritePatchBank(back.patches), WritePatchBank(set.patches)) << seed << "\n"
                                                                             << text;
    }
}

TEST(PatchText, FaultsAreReportedAtTheirLine) {
    struct Case {
        const char* text;
        int line;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"[[patch]]\nosc1.mdoe = 1\n", 2, "unknown parameter \"osc1.mdoe\""},
        {"[[patch]]\nosc9 = { mode = 1 }\n", 2, "unknown parameter group \"osc9\""},
        {"[[patch]]\nosc1 = 3\n", 2, "\"osc1\" is a group of parameters"},
        {"[[patch]]\nwobble = 3\n", 2, "unknown parameter \"wobble\""},
        {"[[patch]]\npan = 128\n", 2, "pan = 128: needs a whole number 0..127"},
        {"[[patch]]\n\npan = -1\n", 3, "pan = -1: needs a whole number 0..127"},
        {"[[patch]]\npan = 6.5\n", 2, "pan = a fraction"},
        {"[[patch]]\npan = true\n", 2, "pan = true: needs a whole number"},
        {"[[patch]]\nosc1.mode = \"Saw\"\n", 2,
         "osc1.mode: unknown name \"Saw\"; one of \"Off\", \"TriSaw\""},
        {"[[patch]]\nlfo1.keySync = \"yes\"\n", 2, "needs true, false or a whole number"},
        {"[[patch]]\nprogram = 1\n", 2, "this is patch number 0"},
        {"[[patch]]\npolyphony = 256\n", 2, "polyphony = 256: needs a whole number 0..255"},
        {"[[patch]]\nmodulation = 3\n", 2, "modulation must be an array"},
        {"[[patch]]\nmodulation = [\n  { source = \"cc1\", amount = 70 },\n]\n", 3,
         "needs all of source, amount and destination"},
        {"[[patch]]\nmodulation = [ { source = \"cc1\", amount = 70, destination = 3, depth = 1 } "
         "]\n",
         2, "unknown modulation key \"depth\""},
        {"[[patch]]\nmodulation = [ { source = \"cc8\", amount = 70, destination = 3 } ]\n", 2,
         "unknown source \"cc8\""},
        {"[[patch]]\nmodulation = [ { source = 1, amount = 70, destination = \"volume\" } ]\n", 2,
         "destination: unknown parameter \"volume\""},
        {"[[patch]]\nmodulation = [ { source = 1, amount = 256, destination = 3 } ]\n", 2,
         "amount = 256: needs a whole number 0..255"},
        {"[[patch]]\nmodulation = [ 5 ]\n", 2, "a modulation entry must be a table"},
        {"[globals]\nreverb.size = 3\n", 2, "unknown parameter \"reverb.size\""},
        {"[globals]\nextraBytes = [1, 300]\n", 2, "extraBytes = 300"},
        {"globals = 3\n", 1, "globals must be a table"},
        {"patch = 3\n", 1, "patch must be an array of tables"},
        {"patches = []\n", 1, "unknown key \"patches\""},
        {"[[patch]]\npan = 3\npan = 4\n", 3, ""}, // a key set twice: the TOML reader says so
        {"[[patch]]\npan = \n", 2, ""},           // not TOML
        {"[[patch]]\nname = \"\xff\"\n", 2, ""},  // not UTF-8
    };
    for (const Case& c : cases) {
        try {
            ParsePatchText(c.text);
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const PatchTextError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text << ": " << e.what();
            EXPECT_GT(e.column(), 0) << c.text;
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos)
                << c.text << ": " << e.what();
        }
    }
}

// The TOML reader's messages whole, down to the name at their end that says what
// went wrong, and on one line even when the file holds control characters.
TEST(PatchText, TheTomlReadersMessagesAreShownWhole) {
    // This table name makes the TOML reader's message longer than sixty bytes, past the point
    // where text quoted from the file is cut, which shows that these messages are kept whole.
    const std::string table = "patch.aTableNameLongEnoughToPushItsMessagePastSixtyBytes";
    struct Case {
        std::string text;
        int line;
        std::string ending;
    };
    const std::vector<Case> cases = {
        {"[[patch]]\n[" + table + "]\n[" + table + "]\n", 3,
         "cannot redefine existing table '" + table + "'"},
        {"pan = 3\npan = 4\n", 2, "cannot redefine existing integer 'pan'"},
        {"[[patch]]\nname = \"a\x07\"\n", 2,
         "unescaped control characters other than TAB (U+0009) are explicitly prohibited"},
        {"a\x07"
         "b = 1\n",
         1, "expected '=', saw '\\u0007'"},
    };
    for (const Case& c : cases) {
        try {
            ParsePatchText(c.text);
            ADD_FAILURE() << c.ending << ": accepted";
        } catch (const PatchTextError& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.line(), c.line) << message;
            ASSERT_GE(message.size(), c.ending.size()) << message;
            // The message must end with exactly the expected words, so nothing may be appended
            // after the reader's own text.
            EXPECT_EQ(message.substr(message.size() - c.ending.size()), c.ending) << message;
            EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char b) {
                return static_cast<uint8_t>(b) < 0x20;
            })) << message;
        }
    }
}

// Text from the file is quoted in part: a huge key or string gives one short line.
TEST(PatchText, LongTextIsCutInMessages) {
    // huge is 1048576 bytes. accented is 59 bytes of a, the two-byte é and 100 bytes of b, 161
    // bytes in all.
    const std::string huge(1 << 20, 'k');
    const std::string accented = std::string(59, 'a') + "\xc3\xa9" + std::string(100, 'b');
    struct Case {
        std::string text;
        std::string problem;
    };
    // Quoted text keeps its first 60 bytes, then "..." and the full length in bytes. In osc1. +
    // huge the prefix counts toward the 60, so only 55 k follow it. In the accented key, byte 60
    // would split é, so the cut falls at 59.
    const std::vector<Case> cases = {
        {huge + " = 1\n", "unknown key \"" + std::string(60, 'k') + "... (1048576 bytes)\""},
        {"[[patch]]\n" + huge + " = 1\n", "unknown parameter \"" + std::string(60, 'k') + "..."},
        {"[[patch]]\nosc1." + huge + " = 1\n", "unknown parameter \"osc1." + std::string(55, 'k')},
        {"[[patch]]\nosc1.mode = \"" + huge + "\"\n", "unknown name \"" + std::string(60, 'k')},
        {"[[patch]]\npan = \"" + huge + "\"\n", "pan = the text \"" + std::string(60, 'k')},
        // Cut before a two-byte character rather than through it.
        {"[[patch]]\n\"" + accented + "\" = 1\n",
         "unknown parameter \"" + std::string(59, 'a') + "... (161 bytes)\""},
    };
    for (const Case& c : cases) {
        try {
            ParsePatchText(c.text);
            ADD_FAILURE() << c.problem << ": accepted";
        } catch (const PatchTextError& e) {
            const std::string message = e.what();
            // However long the input, the message stays under 400 bytes.
            EXPECT_LT(message.size(), 400u) << c.problem;
            EXPECT_NE(message.find(c.problem), std::string::npos)
                << "wanted: " << c.problem << "\ngot: " << message.substr(0, 400);
        }
    }
}

// The song format holds a patch bank of at most 1 MiB; the patch that passes it is
// named at its line, and a bank just below it is read.
TEST(PatchText, APatchBankOverItsLimitIsRejectedAtThePatch) {
    // A patch with 255 modulation entries takes 4 + 86 + 3 * 255 = 855 bytes of bank.
    std::string patch = "[[patch]]\nmodulation = [\n";
    // There are 255 entries, each on its own line, so one patch is 258 lines of text: its header,
    // the opening and closing lines of the array, and the entries.
    for (int i = 0; i < 255; ++i) {
        patch += "{ source = 1, amount = 70, destination = 3 },\n";
    }
    patch += "]\n";
    // 1226 patches take 1048230 bytes, within the 1048576 limit, and one more patch makes 1049085.
    const size_t fit = kMaxPatchBankSize / 855; // 1226 patches
    std::string text;
    for (size_t i = 0; i < fit; ++i) {
        text += patch;
    }
    // This counts the lines before the extra patch. That patch's [[patch]] header is the next
    // line, lines + 1, where the fault must be reported.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(ParsePatchText(text).patches.size(), fit);
    text += patch;
    try {
        ParsePatchText(text);
        ADD_FAILURE() << "a bank of " << (fit + 1) * 855 << " bytes accepted";
    } catch (const PatchTextError& e) {
        EXPECT_EQ(static_cast<size_t>(e.line()), lines + 1) << e.what();
        // Patches count from 0, so patch 1226 is the 1227th one, the patch just added.
        EXPECT_NE(std::string(e.what()).find("the patch bank grows to 1049085 bytes with patch "
                                             "1226; a song holds at most 1048576"),
                  std::string::npos)
            << e.what();
    }
}

TEST(PatchText, SourceAndDestinationNames) {
    // Source 0 is velocity, 7 is cc7, 8 env1, 11 lfo2, 12 key and 13 pitch. Source 14 has no name
    // and is written as its number, like destination 84, which is past the last named destination,
    // 83.
    EXPECT_EQ(tool::SourceName(0), "velocity");
    EXPECT_EQ(tool::SourceName(7), "cc7");
    EXPECT_EQ(tool::SourceName(8), "env1");
    EXPECT_EQ(tool::SourceName(11), "lfo2");
    EXPECT_EQ(tool::SourceName(12), "key");
    EXPECT_EQ(tool::SourceName(13), "pitch");
    EXPECT_EQ(tool::SourceName(14), "14"); // also the key, but only 12 has the name
    EXPECT_EQ(tool::DestinationName(0), "pan");
    EXPECT_EQ(tool::DestinationName(58), "phaseReset");
    EXPECT_EQ(tool::DestinationName(59), "channelVolume");
    EXPECT_EQ(tool::DestinationName(83), "compressor.outputGain");
    EXPECT_EQ(tool::DestinationName(84), "84");
}

// Other developers write patch files from the document: its listing of every
// default must be what the code uses.
TEST(PatchText, TheFormatDocumentListsTheDefaultsInUse) {
    // The path is built on MINNOW_SOURCE_DIR, so the document is read from the source tree rather
    // than from the build output.
    std::ifstream in(std::string(MINNOW_SOURCE_DIR) + "/tools/compose/PATCH_FORMAT.md");
    ASSERT_TRUE(in) << "tools/compose/PATCH_FORMAT.md";
    std::stringstream doc;
    doc << in.rdbuf();
    const std::string text = doc.str();
    const size_t section = text.find("## Every default at once");
    ASSERT_NE(section, std::string::npos);
    // The block opens at the first toml fence after the section heading. 8 is the length of that
    // opening fence with its newline, so the search for the closing fence and the substring both
    // start just past it.
    const size_t start = text.find("```toml\n", section);
    const size_t end = text.find("```", start + 8);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    PatchSet defaults;
    defaults.globals = tool::DefaultGlobals();
    defaults.patches = {tool::DefaultPatch()};
    // The block must equal, byte for byte, what FormatPatchText writes for the default globals and
    // one default patch, so a change to any default or to the text format shows up as a difference
    // here.
    EXPECT_EQ(text.substr(start + 8, end - start - 8), tool::FormatPatchText(defaults));
}

} // namespace
} // namespace minnow

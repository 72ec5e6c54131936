// Writes the instrument's Turtle description: its ports, the edit channel and every
// patch parameter under the patch file's names and ranges, taken from the patch
// text's own table so that the two never disagree, each with what its values mean
// as the patch file's documentation (PATCH_FORMAT.md) says, for hosts to show.
#include "lv2/instrument_ports.h"

#include "tools/compose/patch_text.h"

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace minnow;
using namespace minnow::lv2;

// "osc1.mode" -> "osc1_mode": a port symbol is a C identifier.
std::string symbolOf(const std::string& key) {
    // Only dots are rewritten, so a key that holds any other character a C identifier forbids
    // keeps it in the symbol.
    std::string symbol = key;
    for (char& c : symbol) {
        if (c == '.') {
            c = '_';
        }
    }
    return symbol;
}

std::string trim(const std::string& text) {
    // Only spaces are stripped, not tabs. A string that is empty or all spaces gives "" because
    // find_first_not_of then returns npos.
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The "Values" column of the patch table in PATCH_FORMAT.md, by patch byte: a row
// names its bytes as "4, 10, 16", "64..67" or "0". Rows of named modes are left
// out: their scale points already say it.
std::map<int, std::string> valueNotes(std::istream& document) {
    std::map<int, std::string> notes;
    std::string line;
    bool inTable = false;
    while (std::getline(document, line)) {
        // Every heading switches the table state: only the exact heading "## A patch" turns it on,
        // and any other heading turns it off. The heading line itself is never read as a row.
        if (line.rfind("#", 0) == 0) { // the table ends at the next heading
            inTable = line == "## A patch";
            continue;
        }
        // Only rows whose first cell opens with a backtick are read, so the header and separator
        // rows of the table fall through.
        if (!inTable || line.rfind("| `", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        // Dropping the leading '|' makes cells[0] the first column. A trailing '|' yields no empty
        // last cell, because getline stops at the end of the stream.
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            cells.push_back(trim(cell));
        }
        // The values column is cells[3]. Any value cell that holds a double quote is skipped,
        // along with rows that are too short or have no value.
        if (cells.size() < 4 || cells[3].empty() || cells[3].find("\"") != std::string::npos) {
            continue;
        }
        std::string note;
        // Backticks are removed, so the note reads as plain text.
        for (char c : cells[3]) {
            if (c != '`') {
                note += c;
            }
        }
        const std::string& bytes = cells[1];
        const size_t dots = bytes.find("..");
        if (dots != std::string::npos) {
            // A range such as "64..67" gives stoi("64") = 64 and stoi("67") = 67, so bytes 64 to
            // 67 all get this note.
            for (int b = std::stoi(bytes.substr(0, dots)); b <= std::stoi(bytes.substr(dots + 2)); ++b) {
                notes[b] = note;
            }
            continue;
        }
        // For "4, 10, 16" the items are "4", " 10" and " 16". An item is used only if its trimmed
        // form is all digits, and stoi accepts the leading space. A later row overwrites an
        // earlier note for the same byte.
        std::istringstream list(bytes);
        for (std::string item; std::getline(list, item, ',');) {
            if (trim(item).find_first_not_of("0123456789") == std::string::npos && !trim(item).empty()) {
                notes[std::stoi(item)] = note;
            }
        }
    }
    return notes;
}

// Only double quotes and backslashes are escaped; every other character is copied as it stands.
std::string turtleString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// The minimum is always written as 0 and the edit channel port edits it afterwards. `extra`
// follows lv2:integer directly, so it must be empty or start with ", ", and it closes the port's
// last statement. The symbol and name are written without escaping.
std::string controlPort(uint32_t index, const std::string& symbol, const std::string& name,
                        int defaultValue, int high, const std::string& extra,
                        const std::string& note = "") {
    std::ostringstream out;
    out << "  [\n"
        << "    a lv2:InputPort, lv2:ControlPort ;\n"
        << "    lv2:index " << index << " ;\n"
        << "    lv2:symbol \"" << symbol << "\" ;\n"
        << "    lv2:name \"" << name << "\" ;\n";
    if (!note.empty()) {
        out << "    rdfs:comment " << turtleString(note) << " ;\n";
        // The one parameter counted in a unit a host can show beside the value.
        if (note == "milliseconds") {
            out << "    units:unit units:ms ;\n";
        }
    }
    out
        << "    lv2:default " << defaultValue << " ;\n"
        << "    lv2:minimum 0 ;\n"
        << "    lv2:maximum " << high << " ;\n"
        << "    lv2:portProperty lv2:integer" << extra << "\n"
        << "  ]";
    return out.str();
}

std::string description(const std::map<int, std::string>& notes) {
    std::ostringstream out;
    out << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
           "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
           "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
           "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
           "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
           "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
           "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
           "\n"
        << "<" << kPatchFileUri << ">\n"
        << "  a lv2:Parameter ;\n"
           "  rdfs:label \"Patch file\" ;\n"
           "  rdfs:comment \"The sounds: a patch file as minnow-tool build --patches reads it; "
           "without one, the General MIDI bank.\" ;\n"
           "  rdfs:range atom:Path .\n\n"
        << "<" << kSavePatchesUri << ">\n"
        << "  a lv2:Parameter ;\n"
           "  rdfs:label \"Save sounds as\" ;\n"
           "  rdfs:comment \"Writes the sounds, with every edit, as a patch file.\" ;\n"
           "  rdfs:range atom:Path .\n\n"
        << "<" << kPluginUri << ">\n"
        << "  a lv2:Plugin, lv2:InstrumentPlugin ;\n"
           "  doap:name \"minnow\" ;\n"
           "  lv2:project [ doap:name \"minnow\" ] ;\n"
           "  lv2:requiredFeature urid:map ;\n"
           "  lv2:optionalFeature lv2:hardRTCapable, work:schedule, log:log ;\n"
           "  lv2:extensionData state:interface, work:interface ;\n"
        << "  patch:writable <" << kPatchFileUri << ">, <" << kSavePatchesUri << "> ;\n"
        << "  lv2:port\n"
        << "  [\n"
           "    a lv2:InputPort, atom:AtomPort ;\n"
           "    atom:bufferType atom:Sequence ;\n"
           "    atom:supports midi:MidiEvent, patch:Message ;\n"
           "    lv2:designation lv2:control ;\n"
        << "    lv2:index " << kControlPort << " ;\n"
        << "    lv2:symbol \"control\" ;\n"
           "    lv2:name \"MIDI in\"\n"
           "  ], [\n"
           "    a lv2:OutputPort, lv2:AudioPort ;\n"
        << "    lv2:index " << kLeftPort << " ;\n"
        << "    lv2:symbol \"out_left\" ;\n"
           "    lv2:name \"Left\" ;\n"
           "    lv2:designation pg:left\n"
           "  ], [\n"
           "    a lv2:OutputPort, lv2:AudioPort ;\n"
        << "    lv2:index " << kRightPort << " ;\n"
        << "    lv2:symbol \"out_right\" ;\n"
           "    lv2:name \"Right\" ;\n"
           "    lv2:designation pg:right\n"
           "  ],\n"
        << controlPort(kSeedPort, "seed", "Seed", 1, 16777215, "") << ",\n";
    // Channels 1 to 16 become scale points labelled "Channel c" with value c. Only the first has
    // no leading comma.
    std::string channels;
    for (int c = 1; c <= 16; ++c) {
        channels += std::string(c == 1 ? "" : ",") + "\n    [ rdfs:label \"Channel " +
                    std::to_string(c) + "\" ; rdf:value " + std::to_string(c) + " ]";
    }
    std::string edit = controlPort(kEditChannelPort, "edit_channel", "Edit channel", 1, 16,
                                   ", lv2:enumeration ;\n    lv2:scalePoint" + channels);
    // controlPort always writes "lv2:minimum 0" (13 characters) exactly once, so this finds it and
    // raises the edit channel's range to 1..16.
    edit.replace(edit.find("lv2:minimum 0"), 13, "lv2:minimum 1");
    out << edit;
    // Parameter ports take consecutive indices in the order PatchParameters() lists them, and the
    // polyphony port takes the index after the last one.
    uint32_t index = kFirstParameterPort;
    for (const tool::PatchParameter& p : tool::PatchParameters()) {
        std::string extra;
        // A flag becomes a toggled port with maximum 1. A parameter with choices becomes an
        // enumeration with one scale point per label and value. Any other parameter is a plain
        // integer from 0 to 127.
        if (p.flag) {
            extra = ", lv2:toggled";
        } else if (!p.choices.empty()) {
            extra = ", lv2:enumeration ;\n    lv2:scalePoint";
            for (size_t i = 0; i < p.choices.size(); ++i) {
                extra += std::string(i == 0 ? "" : ",") + "\n    [ rdfs:label \"" +
                         p.choices[i].first + "\" ; rdf:value " +
                         std::to_string(p.choices[i].second) + " ]";
            }
        }
        // A note is looked up by the parameter's patch byte. Ports whose byte has no note get no
        // rdfs:comment.
        const auto note = notes.find(p.byte);
        out << ",\n"
            << controlPort(index++, symbolOf(p.key), p.key, p.defaultValue, p.flag ? 1 : 127, extra,
                           note != notes.end() ? note->second : "");
    }
    const auto note = notes.find(kPolyphonyParameter);
    // Polyphony gets default 32 and range 0..255, and main has already ensured its note exists.
    // The " ." ends the plugin's statement.
    out << ",\n"
        << controlPort(index, "polyphony", "polyphony", 32, 255, "",
                       note != notes.end() ? note->second : "")
        << " .\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    // A usage error returns 2; a bad document or a failed write returns 1.
    if (argc != 3) {
        std::cerr << "usage: minnow-lv2-ttl PATCH_FORMAT.md OUTPUT.ttl\n";
        return 2;
    }
    std::ifstream document(argv[1]);
    const std::map<int, std::string> notes = valueNotes(document);
    // A file that cannot be opened fails without reaching end of file, so this test catches it, as
    // it catches a read that stops early. A document with no polyphony note is also rejected.
    if (!document.eof() || notes.count(kPolyphonyParameter) == 0) {
        std::cerr << "minnow-lv2-ttl: " << argv[1] << " does not hold the patch table\n";
        return 1;
    }
    const std::string text = description(notes);
    // Binary mode writes each "\n" unchanged.
    std::ofstream file(argv[2], std::ios::binary);
    file << text;
    // Closing first flushes the output, so a failed write shows in the stream state checked next.
    file.close();
    if (!file) {
        std::cerr << "minnow-lv2-ttl: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}

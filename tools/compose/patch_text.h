// The patch file: the song's programs and global settings as readable text (TOML),
// every parameter under its own name, modes under their names, the modulation
// matrix as named source, amount and destination. ParsePatchText reads it;
// FormatPatchText writes the same form, so that what `info` prints `build` reads
// back to the same bytes. PATCH_FORMAT.md beside it documents every key.
#pragma once

#include "format/patch_writer.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace minnow::tool {

struct PatchSet {
    std::vector<PatchData> patches; // program p plays patches[p]
    std::vector<uint8_t> globals;   // the global settings block: 22 bytes, maybe more
};

class PatchTextError : public std::runtime_error {
  public:
    PatchTextError(int line, int column, const std::string& problem)
        : std::runtime_error(problem), line_(line), column_(column) {}
    int line() const { return line_; }
    int column() const { return column_; }

  private:
    int line_;
    int column_;
};

// A patch with every parameter at its documented default, and the defaults of the
// global settings.
PatchData DefaultPatch();
std::vector<uint8_t> DefaultGlobals();

// Throws PatchTextError with the line and column of the fault.
PatchSet ParsePatchText(std::string_view text);

std::string FormatPatchText(const PatchSet& set);

// The patches of a bank that CheckPatchBank accepted, one per program.
std::vector<PatchData> DecodePatchBank(const uint8_t* bank);

// One parameter byte of a patch as the patch file names it: its key, byte, default,
// and for a mode or a flag the names of its values.
struct PatchParameter {
    std::string key; // "osc1.mode", "pan"
    int byte;        // 0..83
    uint8_t defaultValue;
    bool flag;
    std::vector<std::pair<std::string, uint8_t>> choices; // a mode's names and values
};

// The 84 parameter bytes of a patch, in byte order (polyphony, byte 84, stands
// apart: 0..255, default 32).
std::vector<PatchParameter> PatchParameters();

// Name of a modulation source or destination byte as the patch file writes it
// ("cc7", "osc1.volume"); a number when the byte has no name.
std::string SourceName(uint8_t source);
std::string DestinationName(uint8_t destination);

} // namespace minnow::tool

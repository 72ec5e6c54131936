// Any bytes as a patch file: rejected with a line and column, or read into patches
// that format and read back to the same bytes and make a bank the checks accept.
#include "format/song_check.h"
#include "tools/compose/patch_text.h"

#include <cstdlib>
#include <set>
#include <string_view>

using namespace minnow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tool::PatchSet set;
    try {
        set = tool::ParsePatchText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tool::PatchTextError& e) {
        if (e.line() < 1 || e.column() < 1) {
            std::abort();
        }
        return 0;
    }
    // Each distinct patch makes the round trip once. A file of ninety empty
    // [[patch]] tables is a few hundred bytes, but formats as ninety full listings
    // of the defaults: reading those back took most of the target's time and
    // reached no code that one copy does not.
    tool::PatchSet distinct;
    distinct.globals = set.globals;
    std::set<std::vector<uint8_t>> seen;
    for (const PatchData& patch : set.patches) {
        if (seen.insert(WritePatchBank({patch})).second) {
            distinct.patches.push_back(patch);
        }
    }
    const tool::PatchSet back = tool::ParsePatchText(tool::FormatPatchText(distinct));
    if (back.globals != set.globals ||
        WritePatchBank(back.patches) != WritePatchBank(distinct.patches)) {
        std::abort();
    }
    if (!set.patches.empty()) {
        const std::vector<uint8_t> bank = WritePatchBank(set.patches);
        uint32_t programs = 0;
        SongImageError error;
        if (!CheckPatchBank(bank.data(), bank.size(), 0, programs, error) ||
            programs != set.patches.size()) {
            std::abort();
        }
    }
    return 0;
}

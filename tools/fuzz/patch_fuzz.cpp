// Any bytes as a patch file: rejected with a line and column, or read into patches
// that format and read back to the same bytes and make a bank the checks accept.
#include "tools/patch_text.h"
#include "tools/song_check.h"

#include <cstdlib>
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
    const tool::PatchSet back = tool::ParsePatchText(tool::FormatPatchText(set));
    const std::vector<uint8_t> bank = WritePatchBank(set.patches);
    if (back.globals != set.globals || WritePatchBank(back.patches) != bank) {
        std::abort();
    }
    if (!set.patches.empty()) {
        uint32_t programs = 0;
        SongImageError error;
        if (!CheckPatchBank(bank.data(), bank.size(), 0, programs, error) ||
            programs != set.patches.size()) {
            std::abort();
        }
    }
    return 0;
}

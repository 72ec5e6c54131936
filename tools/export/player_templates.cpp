// The templates, taken into the object file whole by the assembler (the build
// names their files; see tools/export/CMakeLists.txt).
#include "tools/export/player_templates.h"

// Each file between two symbols, in read-only data of its own.
#define MINNOW_CARRY_FILE(name, path)                                                      \
    asm(".section .rodata.minnow_" #name ",\"a\"\n"                                        \
        ".balign 16\n"                                                                     \
        ".globl minnow_" #name "_start\n"                                                  \
        ".hidden minnow_" #name "_start\n"                                                 \
        "minnow_" #name "_start:\n"                                                        \
        ".incbin \"" path "\"\n"                                                           \
        ".globl minnow_" #name "_end\n"                                                    \
        ".hidden minnow_" #name "_end\n"                                                   \
        "minnow_" #name "_end:\n"                                                          \
        ".previous\n");                                                                    \
    extern "C" __attribute__((visibility("hidden"))) const uint8_t minnow_##name##_start[]; \
    extern "C" __attribute__((visibility("hidden"))) const uint8_t minnow_##name##_end[];

// This places the Linux template's bytes between the hidden symbols minnow_linux_player_start and
// minnow_linux_player_end, 16-byte aligned in a section of their own. The .previous directive
// returns the assembler to the section it was in.
MINNOW_CARRY_FILE(linux_player, MINNOW_LINUX_TEMPLATE)
#ifdef MINNOW_WINDOWS_TEMPLATE
MINNOW_CARRY_FILE(windows_player, MINNOW_WINDOWS_TEMPLATE)
#endif

namespace minnow::tool {

std::vector<uint8_t> PlayerTemplate(PlayerPlatform platform) {
    if (platform == PlayerPlatform::linuxX64) {
        // The half-open range between the two symbols is copied, so the vector's size equals the
        // template file's size.
        return {minnow_linux_player_start, minnow_linux_player_end};
    }
#ifdef MINNOW_WINDOWS_TEMPLATE
    // Any platform other than linuxX64 takes the Windows template.
    return {minnow_windows_player_start, minnow_windows_player_end};
#else
    // Without the Windows template, every platform except Linux yields an empty vector, and
    // ExportPlayers checks for that before exporting.
    return {};
#endif
}

} // namespace minnow::tool

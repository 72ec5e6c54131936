// minnow-song-pack SONG PLAYER PROGRAM [--banner LINE]... [--fixed-seed N]: writes
// the song image SONG, checked with the tools' checker and packed, with the banner
// lines and the seed, into a copy of the player program PLAYER (a template), as
// PROGRAM (format/player_program.h). Run by the build to make the shipped player:
// a song that fails the checks fails the build, with the checker's message,
// instead of reaching a player that trusts it. A cross build runs one built for the
// build machine.
#include "format/player_program.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "minnow-song-pack: %s\n", message.c_str());
    return 1;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

} // namespace

int main(int argc, char** argv) {
    const std::string usage =
        "usage: minnow-song-pack SONG PLAYER PROGRAM [--banner LINE]... [--fixed-seed N]";
    if (argc < 4) {
        return fail(usage);
    }
    minnow::CarriedSongOptions options;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 == argc) {
            return fail(usage);
        }
        const std::string value = argv[++i];
        if (option == "--banner") {
            options.bannerLines.push_back(value);
        } else if (option == "--fixed-seed") {
            char* end = nullptr;
            const unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seed > 0xFFFFFFFFull) {
                return fail("--fixed-seed takes a number from 0 to 4294967295, not " + value);
            }
            options.fixedSeed = true;
            options.seed = static_cast<uint32_t>(seed);
        } else {
            return fail(usage);
        }
    }
    const std::string songPath = argv[1];
    const std::string playerPath = argv[2];
    const std::string programPath = argv[3];
    std::vector<uint8_t> image;
    std::vector<uint8_t> player;
    if (!readWhole(songPath, image)) {
        return fail(songPath + ": cannot be read");
    }
    if (!readWhole(playerPath, player)) {
        return fail(playerPath + ": cannot be read");
    }
    std::vector<uint8_t> program;
    std::string error;
    if (!minnow::WritePlayerProgram(player, image, options, program, error)) {
        return fail(songPath + " into " + playerPath + ": " + error);
    }
    // Written whole under another name and renamed into place, so that a failed run
    // leaves no program behind that a later build would take as made.
    const std::string temporary = programPath + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(program.data()),
                  static_cast<std::streamsize>(program.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return fail(programPath + ": cannot be written");
        }
    }
    std::error_code failed;
    namespace fs = std::filesystem;
    fs::permissions(temporary,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    failed);
    if (!failed) {
        fs::rename(temporary, programPath, failed);
    }
    if (failed) {
        fs::remove(temporary, failed);
        return fail(programPath + ": cannot be written");
    }
    return 0;
}

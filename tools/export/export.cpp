// Export: the song loaded and checked as `render` loads it, written into copies of
// the carried templates, or packed.
#include "tools/export/export.h"

#include "format/carried_song.h"
#include "format/packed_song.h"
#include "format/player_program.h"
#include "tools/export/player_templates.h"
#include "tools/files/file_io.h"

#include <algorithm>
#include <memory>

namespace minnow::tool {

namespace {

enum class Kind { linuxProgram, windowsProgram, packedSong };

struct Target {
    Kind kind;
    std::string path;
    std::vector<uint8_t> bytes;
};

} // namespace

std::string NameWithSuffix(const std::string& output, const std::string& suffix) {
    std::string tail =
        output.size() >= suffix.size() ? output.substr(output.size() - suffix.size()) : "";
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return tail == suffix ? output : output + suffix;
}

std::string DefaultBannerLine(const std::string& songPath) {
    std::string stem = songPath.substr(songPath.find_last_of('/') + 1);
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        stem.resize(dot);
    }
    for (char& c : stem) {
        if (c < ' ' || c > '~') {
            c = '?';
        }
    }
    const std::string before = "Now Playing: '";
    const std::string after = "'";
    stem.resize(std::min(stem.size(), kMaxBannerLine - before.size() - after.size()));
    return before + stem + after;
}

std::vector<ExportedProgram> ExportPlayers(const ExportOptions& options,
                                           std::vector<std::string>& warnings) {
    std::vector<Target> targets;
    if (options.forLinux) {
        targets.push_back({Kind::linuxProgram, options.output, {}});
    }
    if (options.forWindows) {
        if (PlayerTemplate(PlayerPlatform::windowsX64).empty()) {
            throw ToolError("this minnow-tool carries no Windows player: it was built without "
                            "the mingw-w64 cross compiler (./dev windows installs it)");
        }
        targets.push_back({Kind::windowsProgram, NameWithSuffix(options.output, ".exe"), {}});
    }
    if (options.forPacked) {
        if (!options.banner.empty() || options.fixedSeed) {
            throw ToolError("a packed song carries no banner and no seed: the program that plays "
                            "it shows what it likes and fixes its seeds itself (MinnowFixSeeds)");
        }
        targets.push_back({Kind::packedSong, NameWithSuffix(options.output, ".packed"), {}});
    }
    if (targets.empty()) {
        throw ToolError("no target to export for");
    }
    for (size_t i = 1; i < targets.size(); ++i) {
        if (targets[i].path == targets[0].path) {
            throw ToolError(options.output + ": the Linux and the Windows program would be the "
                                             "same file; name it without .exe");
        }
    }
    CarriedSongOptions carried;
    carried.bannerLines = options.banner;
    if (carried.bannerLines.empty()) {
        carried.bannerLines.push_back(DefaultBannerLine(options.source.name()));
    }
    std::string error;
    if (!CheckBannerLines(carried.bannerLines, error)) {
        throw ToolError(error);
    }
    carried.fixedSeed = options.fixedSeed.has_value();
    carried.seed = options.fixedSeed.value_or(0);

    const std::vector<uint8_t> image = LoadSongImage(options.source, warnings);
    for (Target& target : targets) {
        if (target.kind == Kind::packedSong) {
            // What the embedding library holds: as much as a player.
            if (image.size() > kCarriedImageCapacity) {
                throw ToolError(options.source.name() +
                                ": a song beyond what the player can hold: its image takes " +
                                std::to_string(image.size()) + " bytes, and a player holds " +
                                std::to_string(kCarriedImageCapacity));
            }
            target.bytes = WritePackedSong(image);
            continue;
        }
        const PlayerPlatform platform = target.kind == Kind::linuxProgram
                                            ? PlayerPlatform::linuxX64
                                            : PlayerPlatform::windowsX64;
        if (!WritePlayerProgram(PlayerTemplate(platform), image, carried, target.bytes, error)) {
            throw ToolError(options.source.name() + ": " + error);
        }
    }

    // Every destination opened before any is written, and all written before any
    // replaces what was there.
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const Target& target : targets) {
        files.push_back(std::make_unique<OutputFile>(target.path, target.kind != Kind::packedSong));
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        files[i]->write(targets[i].bytes.data(), targets[i].bytes.size());
    }
    for (const auto& file : files) {
        file->commit();
    }

    std::vector<ExportedProgram> done;
    for (const Target& target : targets) {
        ExportedProgram program{target.path, "", target.bytes.size(), target.bytes.size()};
        if (target.kind != Kind::packedSong) {
            program.platform =
                target.kind == Kind::linuxProgram ? "Linux x86-64" : "Windows x86-64";
            CarriedSong song;
            ReadPlayerProgram(target.bytes, song, error);
            program.songBytes = song.contentBytes;
        }
        done.push_back(program);
    }
    return done;
}

} // namespace minnow::tool

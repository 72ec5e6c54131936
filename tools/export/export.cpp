// Export: the song loaded and checked as `render` loads it, written into copies of
// the carried templates.
#include "tools/export/export.h"

#include "format/carried_song.h"
#include "format/player_program.h"
#include "tools/export/player_templates.h"
#include "tools/files/file_io.h"

#include <algorithm>
#include <memory>

namespace minnow::tool {

namespace {

struct Target {
    PlayerPlatform platform;
    const char* name;
    std::string path;
};

} // namespace

std::string WindowsProgramName(const std::string& output) {
    std::string tail = output.size() >= 4 ? output.substr(output.size() - 4) : "";
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return tail == ".exe" ? output : output + ".exe";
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
    if (!options.forLinux && !options.forWindows) {
        throw ToolError("no target to export for");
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

    std::vector<Target> targets;
    if (options.forLinux) {
        targets.push_back({PlayerPlatform::linuxX64, "Linux x86-64", options.output});
    }
    if (options.forWindows) {
        if (PlayerTemplate(PlayerPlatform::windowsX64).empty()) {
            throw ToolError("this minnow-tool carries no Windows player: it was built without "
                            "the mingw-w64 cross compiler (./dev windows installs it)");
        }
        targets.push_back(
            {PlayerPlatform::windowsX64, "Windows x86-64", WindowsProgramName(options.output)});
    }
    if (targets.size() == 2 && targets[0].path == targets[1].path) {
        throw ToolError(options.output + ": the Linux and the Windows program would be the same "
                                         "file; name it without .exe");
    }

    const std::vector<uint8_t> image = LoadSongImage(options.source, warnings);
    std::vector<std::vector<uint8_t>> programs;
    for (const Target& target : targets) {
        std::vector<uint8_t> program;
        if (!WritePlayerProgram(PlayerTemplate(target.platform), image, carried, program, error)) {
            throw ToolError(options.source.name() + ": " + error);
        }
        programs.push_back(std::move(program));
    }

    // Every destination opened before any is written, and all written before any
    // replaces what was there.
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const Target& target : targets) {
        files.push_back(std::make_unique<OutputFile>(target.path, true));
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        files[i]->write(programs[i].data(), programs[i].size());
    }
    for (const auto& file : files) {
        file->commit();
    }

    std::vector<ExportedProgram> done;
    for (size_t i = 0; i < targets.size(); ++i) {
        CarriedSong song;
        ReadPlayerProgram(programs[i], song, error);
        done.push_back({targets[i].path, targets[i].name, programs[i].size(), song.contentBytes});
    }
    return done;
}

} // namespace minnow::tool

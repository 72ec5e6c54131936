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

// What each target is called and where it goes.
struct TargetKind {
    ExportTarget target;
    const char* name;     // for --target
    const char* suffix;   // of its file, after NAME
    const char* platform; // of a program, for the report; null for a song file
};

// There is one row per ExportTarget value. kindOf and TargetNames walk the rows in this order, so
// TargetNames lists linux, windows and packed, then "all".
constexpr TargetKind kTargetKinds[] = {
    {ExportTarget::linuxProgram, "linux", "", "Linux x86-64"},
    {ExportTarget::windowsProgram, "windows", ".exe", "Windows x86-64"},
    {ExportTarget::packedSong, "packed", ".packed", nullptr},
};

const TargetKind& kindOf(ExportTarget target) {
    for (const TargetKind& kind : kTargetKinds) {
        if (kind.target == target) {
            return kind;
        }
    }
    // This is reached only for an enum value that has no row in kTargetKinds.
    throw ToolError("an export target without a row in the table"); // a slip in this file
}

// The programs "all" stands for: every platform's player.
constexpr ExportTarget kAllPrograms[] = {ExportTarget::linuxProgram, ExportTarget::windowsProgram};

struct Target {
    const TargetKind* kind;
    std::string path;
    std::vector<uint8_t> bytes;
    size_t songBytes = 0; // of them, the song's (ExportedProgram)
};

} // namespace

std::vector<ExportTarget> TargetsNamed(const std::string& name) {
    if (name == "all") {
        // "all" covers only the two program targets, not the packed song.
        return {std::begin(kAllPrograms), std::end(kAllPrograms)};
    }
    for (const TargetKind& kind : kTargetKinds) {
        if (name == kind.name) {
            return {kind.target};
        }
    }
    return {};
}

std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    for (const TargetKind& kind : kTargetKinds) {
        names.push_back(kind.name);
    }
    names.push_back("all");
    return names;
}

std::string NameWithSuffix(const std::string& output, const std::string& suffix) {
    // The last suffix.size() characters are compared after lowering ASCII letters. "Song.EXE" with
    // ".exe" stays as it is, and "song" becomes "song.exe". A name shorter than the suffix gets an
    // empty tail, so the suffix is always appended.
    std::string tail =
        output.size() >= suffix.size() ? output.substr(output.size() - suffix.size()) : "";
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return tail == suffix ? output : output + suffix;
}

std::string DefaultBannerLine(const std::string& songPath) {
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes
    // the stem.
    std::string stem = songPath.substr(songPath.find_last_of('/') + 1);
    const size_t dot = stem.find_last_of('.');
    // The dot > 0 test keeps a name such as ".tune" whole instead of leaving an empty stem.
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
    // The frame takes 15 characters (14 before the stem, 1 after it), so the stem is cut to
    // kMaxBannerLine minus 15 and the whole line stays within kMaxBannerLine.
    stem.resize(std::min(stem.size(), kMaxBannerLine - before.size() - after.size()));
    return before + stem + after;
}

std::vector<ExportedProgram> ExportPlayers(const ExportOptions& options,
                                           std::vector<std::string>& warnings) {
    std::vector<Target> targets;
    for (const ExportTarget target : options.targets) {
        // Every option is checked against every target before the song is loaded, so a bad
        // combination fails without reading the source.
        if (target == ExportTarget::windowsProgram &&
            PlayerTemplate(PlayerPlatform::windowsX64).empty()) {
            throw ToolError("this minnow-tool carries no Windows player: it was built without "
                            "the mingw-w64 cross compiler (./dev windows installs it)");
        }
        if (target == ExportTarget::packedSong && (!options.banner.empty() || options.fixedSeed)) {
            throw ToolError("a packed song carries no banner and no seed: the program that plays "
                            "it shows what it likes and fixes its seeds itself (MinnowFixSeeds)");
        }
        const TargetKind& kind = kindOf(target);
        // An empty suffix, which is the Linux row, uses the output name unchanged.
        const std::string path =
            kind.suffix[0] ? NameWithSuffix(options.output, kind.suffix) : options.output;
        for (const Target& before : targets) {
            // With output "x.exe", linux and windows both resolve to "x.exe", so the pair is
            // refused here instead of one target overwriting the other.
            if (before.path == path) {
                throw ToolError(options.output + ": the " + before.kind->name + " and the " +
                                kind.name + " output would be the same file; name it without " +
                                kind.suffix);
            }
        }
        targets.push_back({&kind, path, {}, 0});
    }
    if (targets.empty()) {
        throw ToolError("no target to export for");
    }
    CarriedSongOptions carried;
    carried.bannerLines = options.banner;
    // The banner options are built whatever the targets are, and a default line is filled in when
    // none was given. A packed target can reach this point only with no banner.
    if (carried.bannerLines.empty()) {
        carried.bannerLines.push_back(DefaultBannerLine(options.source.name()));
    }
    std::string error;
    if (!CheckBannerLines(carried.bannerLines, error)) {
        throw ToolError(error);
    }
    carried.fixedSeed = options.fixedSeed.has_value();
    carried.seed = options.fixedSeed.value_or(0);

    // The song is loaded once, after all option checks, and shared by every target.
    const std::vector<uint8_t> image = LoadSongImage(options.source, warnings);
    for (Target& target : targets) {
        switch (target.kind->target) {
        case ExportTarget::linuxProgram:
        case ExportTarget::windowsProgram: {
            const PlayerPlatform platform = target.kind->target == ExportTarget::linuxProgram
                                                ? PlayerPlatform::linuxX64
                                                : PlayerPlatform::windowsX64;
            if (!WritePlayerProgram(PlayerTemplate(platform), image, carried, target.bytes,
                                    error)) {
                throw ToolError(options.source.name() + ": " + error);
            }
            CarriedSong song;
            // The written program is read back to learn how many of its bytes the carried song
            // takes.
            ReadPlayerProgram(target.bytes, song, error);
            target.songBytes = song.contentBytes;
            break;
        }
        case ExportTarget::packedSong:
            // What the embedding library holds: as much as a player.
            if (image.size() > kCarriedImageCapacity) {
                throw ToolError(options.source.name() +
                                ": a song beyond what the player can hold: its image takes " +
                                std::to_string(image.size()) + " bytes, and a player holds " +
                                std::to_string(kCarriedImageCapacity));
            }
            target.bytes = WritePackedSong(image);
            target.songBytes = target.bytes.size();
            break;
        }
    }

    // Every destination opened before any is written, and all written before any
    // replaces what was there.
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const Target& target : targets) {
        files.push_back(
            std::make_unique<OutputFile>(target.path, target.kind->platform != nullptr));
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        files[i]->write(targets[i].bytes.data(), targets[i].bytes.size());
    }
    for (const auto& file : files) {
        file->commit();
    }

    std::vector<ExportedProgram> done;
    for (const Target& target : targets) {
        // A packed song's null platform becomes an empty string in the report.
        done.push_back({target.path, target.kind->platform ? target.kind->platform : "",
                        target.bytes.size(), target.songBytes});
    }
    return done;
}

} // namespace minnow::tool

// minnow-tool: renders a song to a WAV file, plays it live, builds a song from a
// MIDI file and a patch file, prints what a song holds, and makes player programs
// of a song. Exit status: 0 on
// success, 1 for a bad input file, a failed write (standard output included) or no
// sound device, 2 for a bad command line. A stop signal (Ctrl-C, a closed terminal,
// kill) removes any unfinished output and ends the program by that signal, which a
// shell shows as 128 + N; `play` instead stops playing and exits 0.
#include "format/song_check.h"
#include "format/song_decode.h"
#include "format/song_writer.h"
#include "player/timing.h"
#include "song/embedded_song.h"
#include "synth/engine.h"
#include "synth/lane_kernels.h"
#include "tools/analysis/spectrogram.h"
#include "tools/cli/info.h"
#include "tools/compose/midi_reader.h"
#include "tools/compose/patch_text.h"
#include "tools/compose/song_builder.h"
#include "tools/compose/song_source.h"
#include "tools/export/export.h"
#include "tools/files/file_io.h"
#include "tools/play/play.h"
#include "tools/render/render.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using namespace minnow;
using namespace minnow::tool;

// Exit code for a bad input file, a failed write, or any other runtime failure.
constexpr int kExitError = 1;
// Exit code for a bad command line, both from CLI11 parse errors and from CommandLineError.
constexpr int kExitUsage = 2;

// printf into a string, for WriteStandardOutput.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), pattern, again);
    va_end(again);
    text.pop_back();
    return text;
}

// What a command says it did: on standard output, or on standard error when a
// result is being written to standard output.
void report(bool onStandardError, const std::string& text) {
    if (onStandardError) {
        std::fputs(text.c_str(), stderr);
    } else {
        WriteStandardOutput(text);
    }
}

// A song image from a file, or the embedded song, checked for playback.
struct LoadedSong {
    // Holds the bytes when the song comes from a file; image then points into bytes, or at the
    // embedded song, and size matches whichever it is.
    std::vector<uint8_t> bytes;
    const uint8_t* image = nullptr;
    size_t size = 0;
    std::string name;
};

// A song built from a MIDI file, its warnings told on standard error.
BuiltSong buildFromMidi(const std::string& midiPath, const std::vector<uint8_t>& midiBytes,
                        const std::string& patchPath) {
    std::vector<std::string> warnings;
    // The builder returns its warnings here; they are printed before the song is used, each
    // prefixed like the tool's errors.
    BuiltSong built = BuildSongFromMidi(midiPath, midiBytes, patchPath, warnings);
    for (const std::string& w : warnings) {
        std::fprintf(stderr, "minnow-tool: warning: %s\n", w.c_str());
    }
    return built;
}

// A song image file, a MIDI file (built on the General MIDI bank, or on
// `patchPath`), or the embedded song when `path` is empty; checked for playback.
LoadedSong loadSong(const std::string& path, const std::string& patchPath = {}) {
    LoadedSong song;
    bool fromMidi = false;
    // An empty path reads no file and uses the embedded image directly.
    if (path.empty()) {
        song.image = kEmbeddedSong;
        song.size = kEmbeddedSongSize;
        song.name = "embedded song";
    } else {
        song.bytes = ReadFile(path);
        song.name = path;
        // The empty check runs before the MIDI test, so an empty file is refused.
        RefuseEmptyFile(song.bytes, path);
        if (IsMidiFile(song.bytes)) {
            fromMidi = true;
            // The MIDI bytes are replaced by the built image, so the rest of the function sees
            // only a song image.
            song.bytes = buildFromMidi(path, song.bytes, patchPath).image;
        }
        // The pointer is taken only after bytes holds its final contents.
        song.image = song.bytes.data();
        song.size = song.bytes.size();
    }
    // --patches given with a song image is refused, and this includes the embedded song. The check
    // runs after loading so that the message can name the song.
    if (!patchPath.empty() && !fromMidi) {
        throw ToolError("--patches applies to a MIDI file, and " + song.name +
                        " is a song image");
    }
    SongImageError error;
    // Every source is checked, the embedded song included, before any caller decodes the image.
    if (!CheckSongForPlayback(song.image, song.size, error)) {
        throw ToolError(song.name + ": " + error.message());
    }
    return song;
}

// The option pointers let count() tell an omitted --seconds or --seed apart from one given as 0.
struct RenderArgs {
    std::string song;
    std::string patches;
    std::string output;
    std::string spectrogram;
    std::string voices;
    double seconds = 0.0;
    double tail = 5.0;
    std::string from;
    uint32_t seed = 0;
    std::string format = "s16";
    uint32_t chunk = 1024;
    std::vector<int> mute;
    std::vector<int> solo;
    CLI::Option* secondsOption = nullptr;
    CLI::Option* seedOption = nullptr;
};

// Channel n (1 to 16) sets bit n - 1; the CLI11 range checks keep the shift within 16 bits. {1, 3}
// gives 0b101 = 5, and repeated channels change nothing.
uint16_t channelMask(const std::vector<int>& channels) {
    uint16_t mask = 0;
    for (int channel : channels) {
        mask |= static_cast<uint16_t>(1u << (channel - 1));
    }
    return mask;
}

int runRender(const RenderArgs& args) {
    // Compares the inputs and outputs named on the command line before anything is read or
    // written.
    RefuseSharedFiles({{"the song", args.song, false},
                       {"--patches", args.patches, false},
                       {"-o", args.output},
                       {"--spectrogram", args.spectrogram},
                       {"--voices", args.voices}});
    // With a result on standard output, the report goes beside the progress bar.
    const bool reportOnStandardError =
        WritesStandardOutput(args.output) ||
        (!args.spectrogram.empty() && WritesStandardOutput(args.spectrogram)) ||
        (!args.voices.empty() && WritesStandardOutput(args.voices));
    const LoadedSong song = loadSong(args.song, args.patches);
    const DecodedSong decoded = DecodeSongImage(song.image, song.size);
    RenderOptions options;
    // The full render length, tail included; it bounds --from and is the default end.
    const uint64_t songEnd = FramesToRender(decoded.song, song.name, std::nullopt, args.tail);
    if (!args.from.empty()) {
        options.from = StartFrame("--from", args.from, songEnd);
    }
    // With --seconds, the length comes from FramesToRender. Otherwise it is the rest of the song
    // after --from: with songEnd 1,000,000 and from 300,000, that is 700,000 frames.
    options.frames =
        args.secondsOption->count()
            ? FramesToRender(decoded.song, song.name, args.seconds, args.tail)
            : songEnd - options.from;
    options.chunk = args.chunk;
    if (args.seedOption->count()) {
        options.seed = args.seed;
    }
    options.format = args.format == "f32" ? SampleFormat::F32 : SampleFormat::S16;
    options.silenced = SilencedChannels(channelMask(args.mute), channelMask(args.solo));
    // The progress bar is shown only when standard error is a terminal.
    options.progress = ::isatty(STDERR_FILENO) != 0;
    std::optional<Spectrogram> picture;
    std::optional<OutputFile> pictureFile;
    if (!args.spectrogram.empty()) {
        pictureFile.emplace(args.spectrogram); // fails now, not after the render
        // Sized to options.frames, so the picture's columns span the rendered stretch, not the
        // whole song.
        picture.emplace(options.frames);
        // The tap refers to picture by reference; picture outlives RenderToWav, which is the only
        // caller of the tap.
        options.tap = [&picture](const float* samples, uint32_t frames, float scale) {
            picture->add(samples, frames, scale);
        };
    }
    // One line per request: the time at its end, the voices sounding then in all
    // and per channel, for measuring an arrangement's polyphony over time.
    std::optional<OutputFile> voicesFile;
    std::string voicesText;
    if (!args.voices.empty()) {
        voicesFile.emplace(args.voices); // fails now, not after the render
        // A header of seconds and voices, then ch1 to ch16.
        voicesText = "seconds,voices";
        for (int ch = 1; ch <= 16; ++ch) {
            voicesText += format(",ch%d", ch);
        }
        voicesText += '\n';
        // The spectrogram's tap, if any, is copied into the new tap, so both run on every request.
        auto tap = options.tap;
        // done counts frames since the start of the output; mutable lets the lambda update its own
        // copy.
        options.tap = [tap, &voicesText, done = uint64_t{0}](const float* samples,
                                                              uint32_t frames,
                                                              float scale) mutable {
            if (tap) {
                tap(samples, frames, scale);
            }
            done += frames;
            // Entry kEngineChannels holds the total, and entries 0 to 15 hold channels 1 to 16.
            uint32_t counts[kEngineChannels + 1];
            engineVoiceCounts(counts);
            voicesText += format("%.4f,%u", static_cast<double>(done) / kSampleRate,
                                 counts[kEngineChannels]);
            for (int ch = 0; ch < 16; ++ch) {
                voicesText += format(",%u", counts[ch]);
            }
            voicesText += '\n';
        };
    }
    // The WAV is finished first; the picture and the CSV are written only after the render
    // returns.
    const RenderStats stats = RenderToWav(song.image, options, args.output);
    if (picture) {
        picture->write(*pictureFile);
    }
    if (voicesFile) {
        // The CSV is held in memory for the whole render and written in one piece, then committed.
        voicesFile->write(voicesText.data(), voicesText.size());
        voicesFile->commit();
    }

    const double seconds = static_cast<double>(stats.frames) / kSampleRate;
    const std::string text =
        format("%s: %.3f s of %s, 44100 Hz stereo, %s\n", DestinationName(args.output).c_str(),
               seconds, song.name.c_str(),
               options.format == SampleFormat::S16 ? "16-bit PCM" : "32-bit float") +
        format("render speed: %.1fx real time (%.2f s)\n",
               stats.wallSeconds > 0.0 ? seconds / stats.wallSeconds : 0.0, stats.wallSeconds) +
        format("peak: %.6f (%.2f dBFS)\n", static_cast<double>(stats.peak),
               stats.peak > 0.0f ? 20.0 * std::log10(static_cast<double>(stats.peak)) : -HUGE_VAL) +
        format("clamped samples: %llu (at +-32600)\n",
               static_cast<unsigned long long>(stats.clampedSamples)) +
        format("peak voices: %u of 32\n", stats.peakVoices) +
        format("integrated loudness: %.2f LUFS\n", stats.loudness) +
        (picture ? format("%s: spectrogram and level picture\n",
                          DestinationName(args.spectrogram).c_str())
                 : std::string()) +
        (voicesFile ? format("%s: voices per request\n", DestinationName(args.voices).c_str())
                    : std::string());
    // Standard error when any result went to standard output, so the report does not mix with that
    // data.
    report(reportOnStandardError, text);
    return 0;
}

struct BuildArgs {
    std::string midi;
    std::string patches;
    std::string output;
    std::string cpp;
};

int runBuild(const BuildArgs& args) {
    // Compares the build's inputs and outputs before anything is read.
    RefuseSharedFiles({{"--midi", args.midi, false},
                       {"--patches", args.patches, false},
                       {"-o", args.output},
                       {"--emit-cpp", args.cpp}});
    const bool reportOnStandardError =
        WritesStandardOutput(args.output) || (!args.cpp.empty() && WritesStandardOutput(args.cpp));
    // kMaxSourceBytes caps how much of the MIDI file is read.
    const std::vector<uint8_t> midiBytes = ReadFile(args.midi, kMaxSourceBytes);
    const BuiltSong built = buildFromMidi(args.midi, midiBytes, args.patches);
    const SongData& song = built.song;
    const std::vector<uint8_t>& image = built.image;

    // Both results are complete before either replaces an existing file.
    OutputFile songFile(args.output);
    songFile.write(image.data(), image.size());
    std::optional<OutputFile> cppFile;
    if (!args.cpp.empty()) {
        // The C++ source is generated before its file is opened.
        const std::string source = EmbeddedSongSource(image);
        cppFile.emplace(args.cpp);
        cppFile->write(source.data(), source.size());
    }
    // The commits come only after both writes have succeeded.
    songFile.commit();
    if (cppFile) {
        cppFile->commit();
    }

    // channels counts tracks with any note event; notes counts only events with nonzero velocity.
    size_t channels = 0, notes = 0;
    for (const ChannelTrack& track : song.channels) {
        channels += !track.notes.empty();
        for (const NoteEvent& n : track.notes) {
            notes += n.velocity != 0;
        }
    }
    report(reportOnStandardError,
           format("%s: %zu bytes; %zu channel%s with notes, %zu notes, %zu program%s, %.3f s\n",
                  DestinationName(args.output).c_str(), image.size(), channels,
                  channels == 1 ? "" : "s", notes, built.programs, built.programs == 1 ? "" : "s",
                  static_cast<double>(SongFrames(song)) / kSampleRate));
    return 0;
}

struct ExportArgs {
    std::string song;
    std::string patches;
    std::string output;
    std::string target = "linux";
    std::vector<std::string> banner;
    uint32_t seed = 0;
    CLI::Option* seedOption = nullptr;
};

// The report always goes to standard output; warnings go to standard error before it.
int runExport(const ExportArgs& args) {
    ExportOptions options;
    options.source.song = args.song;
    options.source.patches = args.patches;
    options.output = args.output;
    options.targets = TargetsNamed(args.target);
    options.banner = args.banner;
    if (args.seedOption->count()) {
        options.fixedSeed = args.seed;
    }
    std::vector<std::string> warnings;
    const std::vector<ExportedProgram> programs = ExportPlayers(options, warnings);
    for (const std::string& w : warnings) {
        std::fprintf(stderr, "minnow-tool: warning: %s\n", w.c_str());
    }
    std::string report;
    for (const ExportedProgram& p : programs) {
        // An empty platform marks the packed song, which gets the shorter line.
        report += p.platform.empty()
                      ? format("%s: packed song, %zu bytes\n", p.path.c_str(), p.bytes)
                      : format("%s: %s player, %zu bytes (the song and its banner: %zu bytes)\n",
                               p.path.c_str(), p.platform.c_str(), p.bytes, p.songBytes);
    }
    WriteStandardOutput(report);
    return 0;
}

// The song argument is required, so path is never empty here. A MIDI file is built on the General
// MIDI bank, since no patch path is passed.
int runInfo(const std::string& path) {
    const LoadedSong song = loadSong(path);
    const std::string text = SongInfo(song.image, song.size, song.name);
    WriteStandardOutput(text);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    minnow::laneKernelsUse(minnow::kAllLaneKernels); // every lane render the processor can run
    // Set up before any command runs, so that a stop signal during any later write is handled.
    InstallStopHandlers();
    CLI::App app{"minnow-tool: renders minnow songs to WAV files, plays them live, builds songs "
                 "from MIDI files and patch files, shows what a song holds and makes player "
                 "programs of songs."};
    // Exactly one subcommand, so main's dispatch can fall through to info.
    app.require_subcommand(1);

    RenderArgs render;
    CLI::App* renderCommand = app.add_subcommand(
        "render", "Render a song image, or the embedded song, through the player into a WAV "
                  "file (44,100 Hz stereo)");
    renderCommand->add_option(
        "SONG", render.song,
        "Song image or Standard MIDI File (default: the embedded song); a MIDI file plays on "
        "the built-in General MIDI bank");
    renderCommand->add_option("--spectrogram", render.spectrogram,
                              "Also write a PNG picture of the render: spectrogram and level "
                              "over time");
    renderCommand->add_option("--voices", render.voices,
                              "Also write a CSV file of the voices in use after each request, "
                              "in all and per channel");
    renderCommand->add_option("--patches", render.patches,
                              "Patch file for a MIDI file, in place of the General MIDI bank");
    renderCommand
        ->add_option("-o,--output", render.output,
                     "WAV file to write; - for standard output (the report then goes to "
                     "standard error)")
        ->required();
    render.secondsOption = renderCommand->add_option(
        "--seconds", render.seconds, "Length to render (default: the song's length plus --tail)");
    renderCommand->add_option("--tail", render.tail, "Seconds after the song's last event")
        ->capture_default_str();
    renderCommand->add_option(
        "--from", render.from,
        "Start the WAV at this time of the song (m:ss or seconds) and render to its end, or "
        "--seconds from there: exactly that stretch of the whole render. The song before it "
        "is still rendered, silently, at the synthesizer's full speed (about 1 s of "
        "processor time for 2:30 of the embedded song), and not converted or written");
    render.seedOption = renderCommand->add_option(
        "--seed", render.seed, "Fixed seed for noise and random LFOs: bit-reproducible output");
    renderCommand
        ->add_option("--format", render.format,
                     "s16: 16-bit PCM converted as the audio output converts; f32: the engine's "
                     "floats untouched")
        ->check(CLI::IsMember({"s16", "f32"}))
        ->capture_default_str();
    // kMaxChunk bounds the frames per callback.
    renderCommand
        ->add_option("--chunk", render.chunk,
                     "Frames per render callback; the output is the same for every value")
        ->check(CLI::Range(1u, kMaxChunk))
        ->capture_default_str();
    renderCommand
        ->add_option("--mute", render.mute,
                     "Leave channel 1-16 out of the mix (repeatable); its voices keep their "
                     "slots, so the other channels play exactly as before")
        ->check(CLI::Range(1, 16));
    renderCommand
        ->add_option("--solo", render.solo,
                     "Hear only this channel 1-16 (repeatable), and the other solos")
        ->check(CLI::Range(1, 16));

    PlayOptions play;
    uint32_t playSeed = 0;
    CLI::App* playCommand = app.add_subcommand(
        "play", "Play a song through the sound device to its end, with a live status line and "
                "keys (see README: space pause, left/right 5 s, page up/down 30 s, home start, "
                "end 10 s before the end, 1-0 a-h mute, shift solo, q quit)");
    CLI::Option* playSong = playCommand->add_option(
        "SONG", play.source.song,
        "Song image or Standard MIDI File (default: the embedded song)");
    CLI::Option* playMidi = playCommand->add_option(
        "--midi", play.source.midi, "Build the song in memory from this Standard MIDI File");
    playCommand->add_option("--patches", play.source.patches,
                            "Patch file for the MIDI file (TOML; see "
                            "tools/compose/PATCH_FORMAT.md), in place of the General MIDI bank");
    // A song argument and --midi cannot be given together.
    playMidi->excludes(playSong);
    CLI::Option* playSeedOption = playCommand->add_option(
        "--seed", playSeed, "Fixed seed for noise and random LFOs: the same bits as render --seed");
    playCommand->add_flag("--watch", play.watch,
                          "Rebuild when the song's files change and play on from the same place");
    // Copied into play.loop only when given; the same holds for --from and --seed below.
    std::string loop;
    CLI::Option* loopOption = playCommand->add_option(
        "--loop", loop,
        "Repeat a stretch, START-END as m:ss or seconds (1:00-1:20), within the song and its "
        "5 s tail, at least 0.1 s long; without it, play ends after the tail");
    std::string playFrom;
    CLI::Option* playFromOption = playCommand->add_option(
        "--from", playFrom, "Start at this time of the song (m:ss or seconds)");

    BuildArgs build;
    CLI::App* buildCommand = app.add_subcommand(
        "build", "Build a song image from a Standard MIDI File and a patch file or the "
                 "built-in General MIDI bank");
    buildCommand->add_option("--midi", build.midi, "Standard MIDI File, format 0 or 1")->required();
    buildCommand->add_option("--patches", build.patches,
                             "Patch file (TOML; see tools/compose/PATCH_FORMAT.md); without it the "
                             "song plays on the built-in General MIDI bank");
    buildCommand
        ->add_option("-o,--output", build.output,
                     "Song image to write; - for standard output (the report then goes to "
                     "standard error)")
        ->required();
    buildCommand->add_option("--emit-cpp", build.cpp,
                             "Also write the image as a C++ source for embedding");

    ExportArgs exportArgs;
    CLI::App* exportCommand = app.add_subcommand(
        "export", "Write a finished player program of a song, for Linux (NAME) and Windows "
                  "(NAME.exe), that plays it as minnow plays Nightglass");
    exportCommand
        ->add_option("SONG", exportArgs.song,
                     "Song image or Standard MIDI File; a MIDI file plays on the built-in "
                     "General MIDI bank unless --patches names a patch file")
        ->required();
    exportCommand->add_option("--patches", exportArgs.patches,
                              "Patch file for the MIDI file, in place of the General MIDI bank");
    exportCommand->add_option("-o,--output", exportArgs.output,
                              "Program to write: NAME for Linux, NAME.exe for Windows")
        ->required();
    exportCommand
        ->add_option("--target", exportArgs.target,
                     "Which programs to write: linux (NAME), windows (NAME.exe), all (both), or "
                     "packed: the song packed (NAME.packed), for a program of your own that "
                     "plays it with the embedding library (embed/minnow.h)")
        ->check(CLI::IsMember(TargetNames()))
        ->capture_default_str();
    exportCommand
        ->add_option("--banner", exportArgs.banner,
                     "A line the program prints under its title (repeatable, at most 3, each "
                     "at most 72 characters of printable ASCII; default: Now Playing: "
                     "'SONG's name')")
        ->allow_extra_args(false);
    exportArgs.seedOption = exportCommand->add_option(
        "--fixed-seed", exportArgs.seed,
        "Fixed seed for noise and random LFOs: the program plays exactly what render --seed "
        "renders");

    std::string infoSong;
    CLI::App* infoCommand = app.add_subcommand(
        "info", "Show a song's header, tempo map, channels and duration, then its patches and "
                "global settings as a patch file");
    infoCommand->add_option("SONG", infoSong, "Song image file")->required();

    try {
        // CLI11 also reports --help through ParseError, and app.exit then returns 0 after
        // printing.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // The help text goes to standard output; a failed write of it becomes exit 1 rather than
        // 0.
        std::cout.flush();
        if (code == 0 && !std::cout) {
            std::fprintf(stderr, "minnow-tool: error: cannot write to standard output\n");
            return kExitError;
        }
        // Every other parse error gives exit 2.
        return code == 0 ? 0 : kExitUsage;
    }

    try {
        if (*renderCommand) {
            return runRender(render);
        }
        if (*buildCommand) {
            return runBuild(build);
        }
        if (*exportCommand) {
            return runExport(exportArgs);
        }
        if (*playCommand) {
            if (playSeedOption->count()) {
                play.seed = playSeed;
            }
            if (loopOption->count()) {
                play.loop = loop;
            }
            if (playFromOption->count()) {
                play.from = playFrom;
            }
            return RunPlay(play);
        }
        // Exactly one subcommand is present, so when none of the others matched, it is info.
        return runInfo(infoSong);
    } catch (const CommandLineError& e) {
        std::fprintf(stderr, "minnow-tool: error: %s\n", e.what());
        return kExitUsage;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "minnow-tool: error: %s\n", e.what());
        return kExitError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "minnow-tool: error: %s\n", e.what());
        return kExitError;
    }
}

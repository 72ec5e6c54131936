// Offline rendering: the player opened on the offline output, and its render
// callback driven in fixed-size requests as the feeder thread would drive it, into
// a WAV file or any other sink.
#pragma once

#include "format/song_writer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace minnow::tool {

inline constexpr uint32_t kMaxChunk = 32768;            // the most one device refill asks for
inline constexpr double kMaxRenderSeconds = 3 * 3600.0; // a float WAV stays below 4 GiB

enum class SampleFormat { S16, F32 };

// Channels left out of the mix for a set of mutes and solos (bit c for channel
// c): with any solo, all but the soloed ones; the muted ones in any case.
uint16_t SilencedChannels(uint16_t muted, uint16_t soloed);

struct RenderOptions {
    uint64_t from = 0; // song frame the output starts at; the frames before are rendered silently
    uint64_t frames = 0;
    uint32_t chunk = 1024;        // frames per callback, 1..kMaxChunk
    std::optional<uint32_t> seed; // fixed seeds: bit-reproducible output
    SampleFormat format = SampleFormat::S16;
    bool progress = false; // a progress bar on standard error
    // Sees every request's interleaved floats and the PCM scale of the output, as
    // they are written (a spectrogram, say).
    std::function<void(const float*, uint32_t, float)> tap;
    uint16_t silenced = 0; // channels rendered but left out of the mix (SilencedChannels)
};

struct RenderStats {
    uint64_t frames = 0;
    double wallSeconds = 0.0;
    float peak = 0.0f;           // largest magnitude of the engine's floats
    uint64_t clampedSamples = 0; // samples at the +-32,600 clamp of the PCM conversion
    uint32_t peakVoices = 0;     // most voices in use at the end of any request
    double loudness = 0.0;       // integrated, LUFS; -infinity for silence
};

// Frames to render: `seconds` when given, else the song's length plus `tail`.
// Throws ToolError when the result is negative, not a number or above
// kMaxRenderSeconds, naming `songName` when the song's own length is too long.
uint64_t FramesToRender(const SongData& song, const std::string& songName,
                        std::optional<double> seconds, double tail);

// Renders `frames` frames of a song image that CheckSongForPlayback accepted (or the
// embedded song) through the player, `chunk` frames per callback, handing every
// request's interleaved floats to `sink`; with `from`, the song's first `from`
// frames are rendered first and not handed on. Stops early, returning false, when
// `keepGoing` says so.
bool RenderSong(
    const uint8_t* image, uint64_t frames, uint32_t chunk, std::optional<uint32_t> seed,
    const std::function<void(const float*, uint32_t)>& sink,
    const std::function<bool()>& keepGoing = [] { return true; }, uint64_t from = 0);

// The header of a 44,100 Hz stereo WAV file of `frames` frames, as libsndfile lays
// it out with its sizes filled in. Knowing the length up front lets the header go
// first even to a pipe, which cannot be rewound to fix sizes up at the end.
std::vector<uint8_t> WavHeader(SampleFormat format, uint64_t frames);

// Renders into a 44,100 Hz stereo WAV file (see OutputFile: a file is replaced only
// when complete; a device or FIFO is written directly), with the `silenced` channels
// left out of the mix (and every channel heard again afterwards). s16 converts every float
// exactly as the audio output does (FloatToPcm with the volume the player set); f32
// writes the floats untouched. Throws ToolError.
RenderStats RenderToWav(const uint8_t* image, const RenderOptions& options,
                        const std::string& path);

} // namespace minnow::tool

// The browser's module: the player's render pump and the synthesizer behind a few
// plain C functions for the page's JavaScript. One module serves two sides:
//   - on the page's main thread, PrepareSong checks a dropped file (a song image, or
//     a MIDI file built on the General MIDI bank, as `minnow-tool render` does) and
//     hands back the song image to play and its length;
//   - in the AudioWorklet, LoadSong opens the player on such an image and Render
//     fills 128-frame quanta, exactly as the native feeder drives the render pump.
// Nothing that Render calls allocates: its buffers are static and the loudness
// meter's block list is sized when the song is loaded.
#include "format/song_check.h"
#include "format/song_decode.h"
#include "format/song_validate.h"
#include "player/player.h"
#include "player/timing.h"
#include "song/embedded_song.h"
#include "synth/engine.h"
#include "synth/lane_kernels.h"
#include "synth/mix.h"
#include "synth/units/seed.h"
#include "tools/analysis/loudness_meter.h"
#include "tools/compose/song_source.h"
#include "tools/files/file_io.h"
#include "web/web_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#define MINNOW_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace minnow::web {

namespace {

// The most frames one Render call fills: a quantum while playing, and the stretch a
// seek renders silently per quantum.
constexpr uint32_t kMaxRenderFrames = 4096;
// Loudness blocks reserved beyond the song's own length (a minute of tail).
constexpr uint64_t kTailFrames = 60 * uint64_t{kSampleRate};

// What PrepareSong made of the last file.
struct Prepared {
    std::vector<uint8_t> image;
    std::string message;
    uint64_t frames = 0;
    uint32_t channels = 0; // bit c: channel c has notes
} prepared;

// What the worklet plays.
struct Playing {
    std::vector<uint8_t> image;
    std::optional<tool::LoudnessMeter> meter;
    uint64_t expectedFrames = 0; // what the meter's list is sized for
    uint64_t measuredFrames = 0;
} playing;

alignas(16) float interleaved[2 * kMaxRenderFrames];
alignas(16) float left[kMaxRenderFrames];
alignas(16) float right[kMaxRenderFrames];

// The song's facts for the page: its length in frames and its channels with notes.
void describe(const uint8_t* image, size_t size) {
    const DecodedSong decoded = DecodeSongImage(image, size);
    prepared.frames = SongFrames(decoded.song);
    prepared.channels = 0;
    for (size_t c = 0; c < decoded.song.channels.size(); ++c) {
        if (!decoded.song.channels[c].notes.empty()) {
            prepared.channels |= 1u << c;
        }
    }
}

} // namespace

} // namespace minnow::web

using namespace minnow;
using namespace minnow::web;

// Room for `size` bytes of input, for the page to copy a file into (freed by the
// next call).
MINNOW_EXPORT uint8_t* InputBuffer(uint32_t size) {
    static std::unique_ptr<uint8_t[]> input;
    input.reset(new (std::nothrow) uint8_t[std::max<uint32_t>(size, 1)]);
    return input.get();
}

// Prepares the embedded song to play.
MINNOW_EXPORT void PrepareEmbeddedSong() {
    prepared = Prepared{};
    prepared.image.assign(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    describe(prepared.image.data(), prepared.image.size());
}

// Checks `size` bytes (a song image or a Standard MIDI File) and prepares the song
// image to play. Returns 0 on success, else 1 with PreparedMessage() saying why.
MINNOW_EXPORT int32_t PrepareSong(const uint8_t* bytes, uint32_t size) {
    prepared = Prepared{};
    try {
        if (size == 0) {
            throw tool::ToolError("the file is empty");
        }
        {
            std::vector<uint8_t> input(bytes, bytes + size);
            if (tool::IsMidiFile(input)) {
                std::vector<std::string> warnings;
                prepared.image = tool::BuildSongFromMidi("the MIDI file", input, "", warnings).image;
            } else {
                SongImageError error;
                if (!CheckSongForPlayback(input.data(), input.size(), error)) {
                    throw tool::ToolError("not a song image or a MIDI file: " + error.message());
                }
                prepared.image = std::move(input);
            }
        }
        describe(prepared.image.data(), prepared.image.size());
        return 0;
    } catch (const std::bad_alloc&) {
        prepared = Prepared{};
        prepared.message = "the file is too large for this page's memory";
    } catch (const std::exception& e) {
        prepared = Prepared{};
        prepared.message = e.what();
    }
    return 1;
}

MINNOW_EXPORT const char* PreparedMessage() { return web::prepared.message.c_str(); }
MINNOW_EXPORT const uint8_t* PreparedImage() { return web::prepared.image.data(); }
MINNOW_EXPORT uint32_t PreparedImageSize() { return static_cast<uint32_t>(web::prepared.image.size()); }
MINNOW_EXPORT double PreparedFrames() { return static_cast<double>(web::prepared.frames); }
MINNOW_EXPORT uint32_t PreparedChannels() { return web::prepared.channels; }

// Whether this module renders voices side by side in WebAssembly SIMD lanes.
MINNOW_EXPORT int32_t UsesSimd() {
#if defined(__wasm_simd128__)
    return 1;
#else
    return 0;
#endif
}

// Opens the player on an image that PrepareSong accepted (copied, so the caller's
// bytes may go) and starts it from the beginning: seeds from `seed` when `fixed`,
// else varying ones. Channels stay silenced as last set. Returns 0, or 1 when the
// memory for it cannot be had.
MINNOW_EXPORT int32_t LoadSong(const uint8_t* image, uint32_t size, double frames, uint32_t seed,
                               int32_t fixed) {
    try {
        if (fixed != 0) {
            useFixedSeeds(seed);
        } else {
            useVaryingSeeds();
        }
#if defined(__wasm_simd128__)
        laneKernelsUse(kWasmLaneKernels);
#endif
        // Stopped first: nothing renders from the old image while it is replaced.
        PlayerStop();
        playing.image.assign(image, image + size);
        playing.expectedFrames = static_cast<uint64_t>(frames) + kTailFrames;
        playing.meter.emplace(kSampleRate, playing.expectedFrames);
        playing.measuredFrames = 0;
        mixMeters.enabled = true;
        PlayerInit(playing.image.data(), nullptr);
        PlayerPlay();
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

// Back to the start of the loaded song, with a fresh loudness measurement.
MINNOW_EXPORT void Restart() {
    PlayerPlay();
    playing.meter.emplace(kSampleRate, playing.expectedFrames);
    playing.measuredFrames = 0;
}

// Renders `frames` (1..4096) frames of the loaded song into Interleaved(), Left()
// and Right(), and measures them. Allocates nothing.
MINNOW_EXPORT void Render(uint32_t frames) {
    frames = std::min(frames, kMaxRenderFrames);
    const AudioCallback callback = WebOutputCallback();
    if (callback == nullptr) {
        std::fill(interleaved, interleaved + 2 * frames, 0.0f);
    } else {
        callback(nullptr, interleaved, frames);
    }
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
    // Within the reserved blocks only, so that the meter never grows its list here.
    if (playing.meter && playing.measuredFrames + frames <= playing.expectedFrames) {
        playing.meter->add(interleaved, frames);
        playing.measuredFrames += frames;
    }
}

MINNOW_EXPORT float* Interleaved() { return interleaved; }
MINNOW_EXPORT float* Left() { return left; }
MINNOW_EXPORT float* Right() { return right; }

// Channels rendered but left out of the mix, bit c for channel c.
MINNOW_EXPORT void SetSilencedChannels(uint32_t mask) { mixSetSilencedChannels(static_cast<uint16_t>(mask)); }

// The 16 channels' peaks since the last call (their levels into the master), reset.
MINNOW_EXPORT float* ChannelPeaks() {
    static float peaks[16];
    std::copy(std::begin(mixMeters.channelPeak), std::end(mixMeters.channelPeak), peaks);
    std::fill(std::begin(mixMeters.channelPeak), std::end(mixMeters.channelPeak), 0.0f);
    return peaks;
}

// Voices in use now.
MINNOW_EXPORT uint32_t VoicesInUse() {
    uint32_t counts[kEngineChannels + 1];
    engineVoiceCounts(counts);
    return counts[kEngineChannels];
}

// Integrated loudness of what was rendered since the start, in LUFS (-infinity for
// silence).
MINNOW_EXPORT double Loudness() { return playing.meter ? playing.meter->integrated() : -INFINITY; }

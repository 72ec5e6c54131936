// Offline rendering and WAV writing.
#include "tools/render.h"

#include "audio/pcm.h"
#include "player/player.h"
#include "synth/units/seed.h"
#include "tools/file_io.h"
#include "tools/offline_output.h"
#include "tools/song_decode.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ebur128.h>
#include <memory>
#include <sndfile.h>
#include <vector>

namespace minnow::tool {

namespace {

// Samples are buffered until this many frames have gathered, so the file sees a few large writes
// instead of one per request.
constexpr uint32_t kWriteFrames = 16384; // frames gathered per write to the file

// Progress on standard error, redrawn at most ten times a second.
class ProgressBar {
  public:
    ProgressBar(bool enabled, uint64_t total) : enabled_(enabled), total_(total) {}

    void update(uint64_t done) {
        if (!enabled_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // Throttles redraws, but a call with done at or past total always draws, so the bar ends
        // at 100%.
        if (done < total_ && now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        // A total of zero counts as complete, which avoids dividing by zero.
        const double fraction =
            total_ ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
        const int width = 40;
        // At fraction 0.5, filled is 20: the %.*s precision prints 20 '#' and %*s pads 20 spaces.
        const int filled = static_cast<int>(fraction * width);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %.1f / %.1f s", filled,
                     "########################################", width - filled, "",
                     static_cast<int>(fraction * 100.0), static_cast<double>(done) / kSampleRate,
                     static_cast<double>(total_) / kSampleRate);
        std::fflush(stderr);
    }

    void finish() {
        if (enabled_) {
            // Seventy-two spaces overwrite the bar, then the carriage return leaves the cursor at
            // the start of the cleared line.
            std::fprintf(stderr, "\r%*s\r", 72, "");
            std::fflush(stderr);
        }
    }

  private:
    bool enabled_;
    uint64_t total_;
    std::chrono::steady_clock::time_point last_{};
};

struct SndfileCloser {
    // Lets unique_ptr close the file on every early throw.
    void operator()(SNDFILE* file) const { sf_close(file); }
};

struct LoudnessMeter {
    // Two channels at the player's rate, measuring integrated loudness only; the result can be
    // null, which RenderToWav checks before use.
    ebur128_state* state = ebur128_init(2, kSampleRate, EBUR128_MODE_I);
    ~LoudnessMeter() { ebur128_destroy(&state); }
};

} // namespace

uint64_t FramesToRender(const SongData& song, std::optional<double> seconds, double tail) {
    double total = 0.0;
    // An explicit length replaces the song's length and tail entirely, so the tail is not checked
    // on this path.
    if (seconds) {
        total = *seconds;
    } else {
        // The negated test also rejects a NaN tail.
        if (!(tail >= 0.0) || tail > kMaxRenderSeconds) {
            throw ToolError("--tail " + std::to_string(tail) + " is outside 0.." +
                            std::to_string(static_cast<int>(kMaxRenderSeconds)));
        }
        // For example, a song of 10 s with a tail of 2 gives 12 s.
        total = static_cast<double>(SongFrames(song)) / kSampleRate + tail;
    }
    if (!(total >= 0.0) || total > kMaxRenderSeconds) {
        throw ToolError((seconds ? "--seconds " : "the song with its tail lasts ") +
                        std::to_string(total) + (seconds ? " is outside 0.." : " s, more than ") +
                        std::to_string(static_cast<int>(kMaxRenderSeconds)) +
                        (seconds ? "" : " (three hours); choose a length with --seconds"));
    }
    // Rounds to the nearest frame, not down.
    return static_cast<uint64_t>(std::llround(total * kSampleRate));
}

bool RenderSong(const uint8_t* image, uint64_t frames, uint32_t chunk, std::optional<uint32_t> seed,
                const std::function<void(const float*, uint32_t)>& sink,
                const std::function<bool()>& keepGoing) {
    // Chosen before PlayerInit; a fixed seed is meant to make renders repeat.
    if (seed) {
        useFixedSeeds(*seed);
    } else {
        useVaryingSeeds();
    }
    // The player opens its output through OpenAudioOutput, which the offline output records
    // instead of opening a device; the check below confirms that it did.
    PlayerInit(image, nullptr);
    const OfflineOutput& output = offlineOutput();
    if (!output.open || output.callback == nullptr) {
        throw ToolError("the player did not open its audio output");
    }
    const AudioCallback callback = output.callback;
    void* const context = output.context;
    // Stops the player however the loop ends, a failing sink included.
    struct Transport {
        Transport() { PlayerPlay(); }
        ~Transport() {
            PlayerStop();
            PlayerClose();
        }
    } transport;
    // Interleaved stereo, so each frame takes two floats.
    std::vector<float> buffer(2 * static_cast<size_t>(chunk));
    for (uint64_t done = 0; done < frames;) {
        // Checked before each request, so an interruption ends the render within one chunk.
        if (!keepGoing()) {
            return false;
        }
        // The last request can be shorter: 1000 frames in chunks of 256 are requested as 256, 256,
        // 256 and 232.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, frames - done));
        callback(context, buffer.data(), n);
        sink(buffer.data(), n);
        done += n;
    }
    return true;
}

RenderStats RenderToWav(const uint8_t* image, const RenderOptions& options,
                        const std::string& path) {
    if (options.chunk == 0 || options.chunk > kMaxChunk) {
        throw ToolError("--chunk " + std::to_string(options.chunk) + " is outside 1.." +
                        std::to_string(kMaxChunk));
    }
    AtomicFile file(path);
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 2;
    info.format =
        SF_FORMAT_WAV | (options.format == SampleFormat::S16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    // SF_FALSE keeps libsndfile from closing the descriptor, which stays with file.
    std::unique_ptr<SNDFILE, SndfileCloser> wav(sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!wav) {
        throw ToolError(path + ": cannot write a WAV file: " + sf_strerror(nullptr));
    }
    // The peak chunk carries a time stamp; without it equal renders give equal files.
    sf_command(wav.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    LoudnessMeter meter;
    if (meter.state == nullptr) {
        throw ToolError("cannot set up the loudness meter");
    }
    RenderStats stats;
    stats.frames = options.frames;
    std::vector<float> floats;
    std::vector<short> shorts;
    // A flush happens as soon as kWriteFrames frames have gathered, and one request adds at most
    // kMaxChunk more, so this reservation is never outgrown.
    floats.reserve(2 * static_cast<size_t>(kWriteFrames + kMaxChunk));
    ProgressBar progress(options.progress, options.frames);
    uint64_t done = 0;

    // Writes in the chosen format, then meters the float samples, so loudness is measured on the
    // same signal whatever the file format.
    auto flush = [&] {
        const sf_count_t frames = static_cast<sf_count_t>(floats.size() / 2);
        sf_count_t written = 0;
        if (options.format == SampleFormat::F32) {
            written = sf_writef_float(wav.get(), floats.data(), frames);
        } else {
            written = sf_writef_short(wav.get(), shorts.data(), frames);
        }
        if (written != frames) {
            throw ToolError(path + ": cannot write: " + sf_strerror(wav.get()));
        }
        ebur128_add_frames_float(meter.state, floats.data(), static_cast<size_t>(frames));
        floats.clear();
        shorts.clear();
    };

    const auto start = std::chrono::steady_clock::now();
    const bool complete = RenderSong(
        image, options.frames, options.chunk, options.seed,
        [&](const float* samples, uint32_t n) {
            // The volume the player set when it opened the output, as the device uses it.
            const float pcmScale = offlineOutput().scale;
            if (options.tap) {
                options.tap(samples, n, pcmScale);
            }
            for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) {
                const float x = samples[i];
                stats.peak = std::max(stats.peak, std::fabs(x));
                const int16_t pcm = floatToPcm(x, pcmScale);
                // Counts samples whose conversion landed on either clamp value.
                stats.clampedSamples += pcm == kPcmClamp || pcm == -kPcmClamp;
                floats.push_back(x);
                if (options.format == SampleFormat::S16) {
                    shorts.push_back(pcm);
                }
            }
            if (floats.size() >= 2 * static_cast<size_t>(kWriteFrames)) {
                flush();
            }
            done += n;
            progress.update(done);
        },
        [] { return !Interrupted(); });
    progress.finish();
    if (!complete) {
        // Throwing here means commit is never reached.
        throw ToolError("interrupted; " + path + " was not written");
    }
    // Writes whatever remains below a full write.
    flush();
    stats.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // If the meter cannot report, loudness is given as -infinity.
    if (ebur128_loudness_global(meter.state, &stats.loudness) != EBUR128_SUCCESS) {
        stats.loudness = -HUGE_VAL;
    }
    // release hands the handle over so the deleter does not close it a second time; a failing
    // close is reported before commit.
    if (sf_close(wav.release()) != 0) {
        throw ToolError(path + ": cannot finish the WAV file");
    }
    file.commit();
    return stats;
}

} // namespace minnow::tool

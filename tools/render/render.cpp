// Offline rendering and WAV writing.
#include "tools/render/render.h"

#include "audio/pcm.h"
#include "format/song_decode.h"
#include "player/player.h"
#include "player/timing.h"
#include "synth/engine.h"
#include "synth/mix.h"
#include "synth/units/seed.h"
#include "tools/analysis/loudness_meter.h"
#include "tools/files/file_io.h"
#include "tools/render/offline_output.h"
#include "tools/render/wav_samples.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sndfile.h>
#include <vector>

namespace minnow::tool {

namespace {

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
        // At fraction 0.25, filled is 10: ten '#' from the %.*s precision, then thirty spaces from
        // %*s.
        const int filled = static_cast<int>(fraction * width);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %.1f / %.1f s", filled,
                     "########################################", width - filled, "",
                     static_cast<int>(fraction * 100.0), static_cast<double>(done) / kSampleRate,
                     static_cast<double>(total_) / kSampleRate);
        std::fflush(stderr);
    }

    void finish() {
        if (enabled_) {
            // Blanks the bar with 72 spaces and returns to the start of the line.
            std::fprintf(stderr, "\r%*s\r", 72, "");
            std::fflush(stderr);
        }
    }

  private:
    bool enabled_;
    uint64_t total_;
    std::chrono::steady_clock::time_point last_{};
};

// A file in memory for libsndfile to write a header into.
struct MemoryFile {
    // The header libsndfile writes, with position as the cursor that seek, read, write and tell
    // share.
    std::vector<uint8_t> bytes;
    sf_count_t position = 0;

    static sf_count_t length(void* self) {
        return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->bytes.size());
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        MemoryFile& file = *static_cast<MemoryFile*>(self);
        // SEEK_SET counts from 0, SEEK_CUR from the cursor, and any other whence from the end.
        const sf_count_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? file.position
                                                     : static_cast<sf_count_t>(file.bytes.size());
        // A seek before the start stops at 0.
        file.position = std::max<sf_count_t>(0, base + offset);
        return file.position;
    }
    static sf_count_t read(void* to, sf_count_t count, void* self) {
        MemoryFile& file = *static_cast<MemoryFile*>(self);
        const sf_count_t size = static_cast<sf_count_t>(file.bytes.size());
        // Reads past the end return fewer bytes: with size 100, position 90 and count 20, 10 bytes
        // are copied.
        const sf_count_t n = std::clamp<sf_count_t>(size - file.position, 0, count);
        std::copy_n(file.bytes.begin() + file.position, n, static_cast<uint8_t*>(to));
        file.position += n;
        return n;
    }
    static sf_count_t write(const void* from, sf_count_t count, void* self) {
        MemoryFile& file = *static_cast<MemoryFile*>(self);
        // A write past the end grows the vector, zero-filling any gap that a seek beyond the end
        // left.
        const auto end = static_cast<size_t>(file.position + count);
        if (file.bytes.size() < end) {
            file.bytes.resize(end);
        }
        std::copy_n(static_cast<const uint8_t*>(from), count, file.bytes.begin() + file.position);
        file.position += count;
        return count;
    }
    static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->position; }
};

void putLittleEndian(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

uint64_t FramesToRender(const SongData& song, const std::string& songName,
                        std::optional<double> seconds, double tail) {
    double total = 0.0;
    if (seconds) {
        total = *seconds;
    } else {
        if (!(tail >= 0.0) || tail > kMaxRenderSeconds) {
            throw ToolError("--tail " + std::to_string(tail) + " is outside 0.." +
                            std::to_string(static_cast<int>(kMaxRenderSeconds)));
        }
        total = static_cast<double>(SongFrames(song)) / kSampleRate + tail;
    }
    if (!(total >= 0.0) || total > kMaxRenderSeconds) {
        // Names the song only when its own length with tail is too long.
        throw ToolError((seconds ? "--seconds " : songName + ": the song with its tail lasts ") +
                        std::to_string(total) + (seconds ? " is outside 0.." : " s, more than ") +
                        std::to_string(static_cast<int>(kMaxRenderSeconds)) +
                        (seconds ? "" : " (three hours); choose a length with --seconds"));
    }
    return static_cast<uint64_t>(std::llround(total * kSampleRate));
}

uint16_t SilencedChannels(uint16_t muted, uint16_t soloed) {
    // Any solo silences every channel not soloed. Muted 0x0001 with soloed 0x0004 gives 0xFFFB;
    // with no solo, only the muted channels are silenced.
    const uint16_t unsoloed = soloed != 0 ? static_cast<uint16_t>(~soloed) : 0;
    return static_cast<uint16_t>(muted | unsoloed);
}

bool RenderSong(const uint8_t* image, uint64_t frames, uint32_t chunk, std::optional<uint32_t> seed,
                const std::function<void(const float*, uint32_t)>& sink,
                const std::function<bool()>& keepGoing, uint64_t from) {
    if (seed) {
        useFixedSeeds(*seed);
    } else {
        useVaryingSeeds();
    }
    PlayerInit(image, nullptr);
    const OfflineOutput& output = GetOfflineOutput();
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
    std::vector<float> buffer(2 * static_cast<size_t>(chunk));
    // What comes before the start is rendered as the stretch would be, in the same
    // requests, and dropped: the output is then the whole render's from there.
    for (uint64_t done = 0; done < from;) {
        if (!keepGoing()) {
            return false;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, from - done));
        callback(context, buffer.data(), n);
        done += n;
    }
    // done restarts at 0, so frames counts only what the sink receives after from.
    for (uint64_t done = 0; done < frames;) {
        if (!keepGoing()) {
            return false;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, frames - done));
        callback(context, buffer.data(), n);
        sink(buffer.data(), n);
        done += n;
    }
    return true;
}

// libsndfile lays out a header with no samples in memory; the sizes are then patched for frames,
// so samples can be streamed after it without seeking back.
std::vector<uint8_t> WavHeader(SampleFormat format, uint64_t frames) {
    MemoryFile file;
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read,
                     &MemoryFile::write, &MemoryFile::tell};
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 2;
    info.format =
        SF_FORMAT_WAV | (format == SampleFormat::S16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* wav = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (wav == nullptr) {
        throw ToolError(std::string("cannot lay out a WAV header: ") + sf_strerror(nullptr));
    }
    // The peak chunk carries a time stamp; without it equal renders give equal files.
    sf_command(wav, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Closing writes the header out with zero data sizes.
    sf_close(wav);

    std::vector<uint8_t>& header = file.bytes;
    // Two samples per frame: 1000 frames in S16 take 4000 bytes, and in F32 they take 8000.
    const uint64_t dataBytes = frames * 2 * (format == SampleFormat::S16 ? 2 : 4);
    // The RIFF size field covers everything after its first 8 bytes and holds 32 bits; 12 bytes is
    // the smallest RIFF header with its WAVE tag.
    if (header.size() < 12 || header.size() + dataBytes - 8 > 0xFFFFFFFFu) {
        throw ToolError("a WAV file cannot hold " + std::to_string(frames) + " frames");
    }
    putLittleEndian(&header[4], static_cast<uint32_t>(header.size() + dataBytes - 8));
    bool data = false;
    // Walks the chunks after the 12-byte RIFF header; each chunk has a 4-byte id and a 4-byte
    // size, then its body.
    for (size_t at = 12; at + 8 <= header.size();) {
        const uint32_t size = header[at + 4] | header[at + 5] << 8 | header[at + 6] << 16 |
                              static_cast<uint32_t>(header[at + 7]) << 24;
        if (std::equal(&header[at], &header[at + 4], "fact") && size >= 4 &&
            at + 12 <= header.size()) {
            // A fact chunk holds the frame count in its first four body bytes.
            putLittleEndian(&header[at + 8], static_cast<uint32_t>(frames));
        }
        if (std::equal(&header[at], &header[at + 4], "data")) {
            putLittleEndian(&header[at + 4], static_cast<uint32_t>(dataBytes));
            // The data chunk must close the header, so the samples written next are its body.
            data = at + 8 == header.size();
            break;
        }
        // Odd-sized bodies carry a pad byte, so 5 bytes of body advance 8 + 6.
        at += 8 + size + (size & 1);
    }
    if (!data) {
        throw ToolError("cannot lay out a WAV header: no data chunk at its end");
    }
    return header;
}

RenderStats RenderToWav(const uint8_t* image, const RenderOptions& options,
                        const std::string& path) {
    if (options.chunk == 0 || options.chunk > kMaxChunk) {
        throw ToolError("--chunk " + std::to_string(options.chunk) + " is outside 1.." +
                        std::to_string(kMaxChunk));
    }
    // Before any rendering, so that a destination that cannot be written fails at once.
    OutputFile file(path);
    // The header already carries the final sizes, so the file is written straight through.
    const std::vector<uint8_t> header = WavHeader(options.format, options.frames);
    file.write(header.data(), header.size());

    LoudnessMeter meter(kSampleRate, options.frames);
    RenderStats stats;
    stats.frames = options.frames;
    const bool pcm16 = options.format == SampleFormat::S16;
    const size_t sampleBytes = pcm16 ? 2 : 4;
    // Room for a full write and one more request; never zero-filled, since every byte
    // sent to the file has been converted first.
    const size_t capacity = 2 * static_cast<size_t>(kWriteFrames + kMaxChunk) * sampleBytes;
    // Each request's samples are converted into this buffer at offset used.
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
    size_t used = 0;
    SampleFigures figures;
    ProgressBar progress(options.progress, options.frames);
    uint64_t done = 0;

    struct Silencing {
        // Clears the silenced mask when the render ends, a throw included.
        explicit Silencing(uint16_t mask) { mixSetSilencedChannels(mask); }
        ~Silencing() { mixSetSilencedChannels(0); }
    } silencing(options.silenced);
    const auto start = std::chrono::steady_clock::now();
    RenderSong(image, options.frames, options.chunk, options.seed,
               [&](const float* samples, uint32_t n) {
                   // The volume the player set when it opened the output, as the device
                   // uses it.
                   const float pcmScale = GetOfflineOutput().scale;
                   if (options.tap) {
                       options.tap(samples, n, pcmScale);
                   }
                   // One count per engine channel plus one more; the last entry is the one taken
                   // for peak voices.
                   uint32_t counts[kEngineChannels + 1];
                   engineVoiceCounts(counts);
                   stats.peakVoices = std::max(stats.peakVoices, counts[kEngineChannels]);
                   const size_t count = 2 * static_cast<size_t>(n);
                   // Converts into the buffer at the current offset and updates the peak and clamp
                   // figures.
                   ConvertSamples(samples, count, pcmScale, pcm16, bytes.get() + used, figures);
                   used += count * sampleBytes;
                   meter.add(samples, n);
                   // Writes once a full kWriteFrames has gathered; used then restarts at 0.
                   if (used >= 2 * static_cast<size_t>(kWriteFrames) * sampleBytes) {
                       file.write(bytes.get(), used);
                       used = 0;
                   }
                   done += n;
                   progress.update(done);
               },
               [] { return true; }, options.from);
    progress.finish();
    // Writes the last part, which is shorter than a full write.
    file.write(bytes.get(), used);
    stats.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stats.peak = figures.peak;
    stats.clampedSamples = figures.clamped;
    stats.loudness = meter.integrated();
    // Commits only after every sample has been written.
    file.commit();
    return stats;
}

} // namespace minnow::tool

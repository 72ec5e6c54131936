// minnow-render-raw: the embedded song rendered with fixed seeds into raw
// little-endian samples, interleaved stereo at 44,100 Hz, through the player's
// render pump as the audio output's feeder would drive it. It needs nothing but the
// player and the synthesizer, so every platform's build has it, and a test
// compares the renders of two platforms bit for bit.
//
//   minnow-render-raw SECONDS f32|s16 FILE [SEED]
//
// f32 writes the engine's floats untouched; s16 converts them as the audio output
// does. SECONDS is a whole number from 1 to 3600, SEED one from 0 to 4294967295
// (default 1). Exit code 0 on success, 1 when the file cannot be written (and then
// no partial file is left), 2 on misuse.
#include "audio/pcm.h"
#include "player/player.h"
#include "player/timing.h"
#include "song/embedded_song.h"
#include "synth/lane_kernels.h"
#include "synth/units/seed.h"
#include "tools/render/offline_output.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr uint32_t kChunkFrames = 1024;

void appendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A whole number written in decimal digits alone (no sign, space or suffix) that
// lies in 0..`largest`: a seed of "banana" or "-1", or "5abc" seconds, is misuse.
bool parseWhole(const char* text, uint64_t largest, uint64_t& value) {
    value = 0;
    if (*text == '\0') {
        return false;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > largest) {
            return false; // also before the next digit could overflow
        }
    }
    return true;
}

// Whether `path` itself names a regular file: a failed write removes the part
// written there, but never a device or a pipe that stands in for one, nor a link
// someone made (Windows has none to speak of here).
bool isRegularFile(const char* path) {
    struct stat info {};
#if defined(_WIN32)
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
#else
    return lstat(path, &info) == 0 && S_ISREG(info.st_mode);
#endif
}

int usage() {
    std::fputs("usage: minnow-render-raw SECONDS f32|s16 FILE [SEED]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    minnow::laneKernelsUse(minnow::kAllLaneKernels); // every lane render the processor can run
    if (argc < 4 || argc > 5) {
        return usage();
    }
    uint64_t seconds = 0;
    uint64_t seed = 1;
    const bool floats = std::strcmp(argv[2], "f32") == 0;
    if (!parseWhole(argv[1], 3600, seconds) || seconds == 0 ||
        (!floats && std::strcmp(argv[2], "s16") != 0) ||
        (argc == 5 && !parseWhole(argv[4], UINT32_MAX, seed))) {
        return usage();
    }
    std::FILE* file = std::fopen(argv[3], "wb");
    if (file == nullptr) {
        std::perror(argv[3]);
        return 1;
    }

    minnow::useFixedSeeds(static_cast<uint32_t>(seed));
    minnow::PlayerInit(minnow::kEmbeddedSong, nullptr);
    const minnow::tool::OfflineOutput& output = minnow::tool::GetOfflineOutput();
    minnow::PlayerPlay();
    std::vector<float> chunk(2 * kChunkFrames);
    std::vector<uint8_t> bytes;
    bool written = true;
    for (uint64_t left = seconds * minnow::kSampleRate; left > 0 && written;) {
        const auto frames = static_cast<uint32_t>(left < kChunkFrames ? left : kChunkFrames);
        left -= frames;
        output.callback(output.context, chunk.data(), frames);
        bytes.clear();
        for (uint32_t i = 0; i < 2 * frames; ++i) {
            if (floats) {
                uint32_t bits = 0;
                std::memcpy(&bits, &chunk[i], sizeof bits);
                appendLittleEndian(bytes, bits, 4);
            } else {
                const auto sample =
                    static_cast<uint16_t>(minnow::FloatToPcm(chunk[i], output.scale));
                appendLittleEndian(bytes, sample, 2);
            }
        }
        written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    int failure = written ? 0 : (errno != 0 ? errno : EIO); // before anything else can change it
    minnow::PlayerStop();
    minnow::PlayerClose();
    if (std::fclose(file) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(failure));
        if (isRegularFile(argv[3])) {
            std::remove(argv[3]);
        }
        return 1;
    }
    return 0;
}

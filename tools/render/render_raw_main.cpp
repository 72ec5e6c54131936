// minnow-render-raw: the embedded song rendered with fixed seeds into raw
// little-endian samples, interleaved stereo at 44,100 Hz, through the player's
// render pump as the audio output's feeder would drive it. It needs nothing but the
// player and the synthesizer, so every platform's build has it, and a test
// compares the renders of two platforms bit for bit.
//
//   minnow-render-raw SECONDS f32|s16 FILE [SEED]
//
// f32 writes the engine's floats untouched; s16 converts them as the audio output
// does. Exit code 0 on success, 1 when the file cannot be written, 2 on misuse.
#include "audio/pcm.h"
#include "player/player.h"
#include "player/timing.h"
#include "song/embedded_song.h"
#include "synth/lane_kernels.h"
#include "synth/units/seed.h"
#include "tools/render/offline_output.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kChunkFrames = 1024;

void appendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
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
    const long seconds = std::strtol(argv[1], nullptr, 10);
    const bool floats = std::strcmp(argv[2], "f32") == 0;
    if (seconds <= 0 || seconds > 3600 || (!floats && std::strcmp(argv[2], "s16") != 0)) {
        return usage();
    }
    const auto seed = static_cast<uint32_t>(argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1);
    std::FILE* file = std::fopen(argv[3], "wb");
    if (file == nullptr) {
        std::perror(argv[3]);
        return 1;
    }

    minnow::useFixedSeeds(seed);
    minnow::PlayerInit(minnow::kEmbeddedSong, nullptr);
    const minnow::tool::OfflineOutput& output = minnow::tool::GetOfflineOutput();
    minnow::PlayerPlay();
    std::vector<float> chunk(2 * kChunkFrames);
    std::vector<uint8_t> bytes;
    bool written = true;
    for (uint64_t left = static_cast<uint64_t>(seconds) * minnow::kSampleRate; left > 0 && written;) {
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
    minnow::PlayerStop();
    minnow::PlayerClose();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}

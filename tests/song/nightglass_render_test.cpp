// The whole of "Nightglass" rendered as `minnow-tool render --seed 1` renders it (the
// song's length plus the default five-second tail, 1,024 frames per request), hashed
// bit for bit. Any change to the engine's output bits shows here; a change that is
// meant must update the stored hash in the same commit and say why.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "format/song_decode.h"
#include "song/embedded_song.h"
#include "synth/voice_lanes.h"
#include "tools/render/render.h"

namespace minnow {
namespace {

constexpr uint32_t kSeed = 1;
constexpr uint32_t kChunk = 1024;   // minnow-tool render's default request size
constexpr double kTailSeconds = 5.0; // minnow-tool render's default tail

constexpr uint64_t kFrames = 6977103;
constexpr uint64_t kRenderHash = 0xFBBE03C27684FBF2ull;

// 64-bit FNV-1a over the float bit patterns, little end first (the f32 WAV's data).
struct Fnv1a {
    uint64_t hash = 0xCBF29CE484222325ull;
    void add(const float* samples, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &samples[i], sizeof bits);
            for (int byte = 0; byte < 4; ++byte) {
                hash ^= (bits >> (8 * byte)) & 0xFFu;
                hash *= 0x100000001B3ull;
            }
        }
    }
};

// The render's hash and whether every sample was finite.
std::pair<uint64_t, bool> renderHash() {
    const DecodedSong decoded = DecodeSongImage(kEmbeddedSong, kEmbeddedSongSize);
    const uint64_t frames = tool::FramesToRender(decoded.song, "the embedded song", std::nullopt, kTailSeconds);
    EXPECT_EQ(frames, kFrames);
    Fnv1a fnv;
    bool finite = true;
    EXPECT_TRUE(tool::RenderSong(kEmbeddedSong, frames, kChunk, kSeed,
                                 [&](const float* s, uint32_t n) {
                                     for (uint32_t i = 0; i < 2 * n; ++i) {
                                         finite &= s[i] - s[i] == 0.0f;
                                     }
                                     fnv.add(s, 2 * static_cast<size_t>(n));
                                 }));
    return {fnv.hash, finite};
}

TEST(NightglassRender, MatchesTheStoredHash) {
    const auto [hash, finite] = renderHash();
    EXPECT_TRUE(finite) << "NaN or infinity in the render";
    EXPECT_EQ(hash, kRenderHash) << "render hash 0x" << std::hex << hash;
}

// The same bits from every render path this processor has, the voice-after-voice
// reference included.
TEST(NightglassRender, EveryRenderPathGivesTheStoredHash) {
    const RenderPath saved = renderPath();
    for (int p = 0; p < kRenderPathCount; ++p) {
        if (!renderPathSet(static_cast<RenderPath>(p))) {
            continue;
        }
        const uint64_t hash = renderHash().first;
        EXPECT_EQ(hash, kRenderHash) << "path " << p << ": render hash 0x" << std::hex << hash;
    }
    renderPathSet(saved);
}

} // namespace
} // namespace minnow

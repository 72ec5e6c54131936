// Cost of checking a song file before it is played: bytes per second of validation;
// and of unpacking the song the player carries, which happens at every start and
// must stay well under a millisecond.
#include <benchmark/benchmark.h>

#include "format/song_image.h"
#include "format/song_pack.h"
#include "format/song_unpack.h"
#include "format/song_validate.h"
#include "format/song_writer.h"
#include "song/embedded_song.h"

namespace {

std::vector<uint8_t> busySong() {
    minnow::SongData song;
    song.tempos.push_back({0, 371519});
    for (int ch = 0; ch < 14; ++ch) {
        auto& track = song.channels[ch];
        track.programs.push_back({0, static_cast<uint8_t>(ch)});
        for (uint32_t i = 0; i < 4000; ++i) {
            track.notes.push_back({i * 32, static_cast<uint8_t>(36 + (i * 7) % 48), 100});
            track.notes.push_back({i * 32 + 16, static_cast<uint8_t>(36 + (i * 7) % 48), 0});
        }
    }
    song.globalSettings.assign(22, 0);
    song.patchBank.assign(1485, 0);
    return minnow::WriteSongImage(song);
}

void BM_ValidateSongImage(benchmark::State& state) {
    const auto image = busySong();
    minnow::SongImageError error;
    for (auto _ : state) {
        benchmark::DoNotOptimize(minnow::ValidateSongImage(image.data(), image.size(), error));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ValidateSongImage);

void BM_UnpackEmbeddedSong(benchmark::State& state) {
    const std::vector<uint8_t> packed = minnow::PackSong(minnow::kEmbeddedSong, minnow::kEmbeddedSongSize);
    std::vector<uint8_t> image(minnow::kEmbeddedSongSize);
    for (auto _ : state) {
        minnow::UnpackSong(packed.data(), image.data(), image.size());
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_UnpackEmbeddedSong)->Unit(benchmark::kMicrosecond);

} // namespace

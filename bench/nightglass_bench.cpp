// The whole of "Nightglass" synthesised as minnow-tool render drives it (fixed seeds,
// 1,024 frames per request, the song plus a five-second tail), without writing a
// file: the real-time factor of the synthesis alone.
#include <benchmark/benchmark.h>

#include <optional>

#include "format/song_decode.h"
#include "song/embedded_song.h"
#include "synth/voice_lanes.h"
#include "tools/render/render.h"

namespace {

void BM_NightglassSynthesis(benchmark::State& state) {
    using namespace minnow;
    const DecodedSong decoded = DecodeSongImage(kEmbeddedSong, kEmbeddedSongSize);
    const uint64_t frames = tool::FramesToRender(decoded.song, "the embedded song", std::nullopt, 5.0);
    float sink = 0.0f;
    for (auto _ : state) {
        tool::RenderSong(kEmbeddedSong, frames, 1024, 1u,
                         [&](const float* s, uint32_t n) { sink += s[2 * n - 1]; });
    }
    benchmark::DoNotOptimize(sink);
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(frames) / 44100.0,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NightglassSynthesis)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The same on one render path (0 scalar reference, 1 SSE2, 2 AVX2, 3 AVX-512); a path
// this processor lacks is skipped.
void BM_NightglassSynthesisPath(benchmark::State& state) {
    using namespace minnow;
    const RenderPath path = static_cast<RenderPath>(state.range(0));
    if (!renderPathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        for (auto _ : state) {
        }
        return;
    }
    const RenderPath before = renderPath();
    renderPathSet(path);
    BM_NightglassSynthesis(state);
    renderPathSet(before);
}
BENCHMARK(BM_NightglassSynthesisPath)
    ->ArgName("path")
    ->DenseRange(0, minnow::kRenderPathCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

} // namespace

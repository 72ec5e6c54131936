// "Nightglass" through the player's render pump, as the feeder thread drives it
// (fixed seeds, 1,900 frames per request, about one 43 ms refill), with the lane
// renders the player names (argument 0) and with all of them (1): the real-time
// factor behind the player's load.
#include <benchmark/benchmark.h>

#include <vector>

#include "player/player.h"
#include "song/embedded_song.h"
#include "synth/lane_kernels.h"
#include "synth/units/seed.h"
#include "tools/render/offline_output.h"

namespace {

constexpr uint32_t kRequestFrames = 1900;
constexpr uint64_t kFrames = 160ull * 44100; // the song and its tail

void BM_PlayerSynthesis(benchmark::State& state) {
    using namespace minnow;
    std::vector<float> chunk(2 * kRequestFrames);
    float sink = 0.0f;
    laneKernelsUse(state.range(0) == 0 ? kFilterLaneKernels : kAllLaneKernels);
    for (auto _ : state) {
        useFixedSeeds(1);
        PlayerInit(kEmbeddedSong, nullptr);
        const tool::OfflineOutput& output = tool::GetOfflineOutput();
        PlayerPlay();
        for (uint64_t left = kFrames; left > 0;) {
            const auto frames = static_cast<uint32_t>(left < kRequestFrames ? left : kRequestFrames);
            left -= frames;
            output.callback(output.context, chunk.data(), frames);
            sink += chunk[2 * frames - 1];
        }
        PlayerStop();
        PlayerClose();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(kFrames) / 44100.0,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerSynthesis)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

} // namespace

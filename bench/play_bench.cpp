// Cost of an exact seek in `minnow-tool play`: the song restarted and rendered
// silently up to the target, here 2:30 into the embedded song, through the same
// session the program uses (over a stand-in for the sound device).
#include <benchmark/benchmark.h>

#include "song/embedded_song.h"
#include "tools/play/play_session.h"

namespace {

void BM_SeekTo2m30(benchmark::State& state) {
    minnow::tool::OutputPort port;
    port.discard = [](uint32_t) -> uint32_t { return 0; };
    port.wake = [] {};
    port.playedBytes = [] { return int32_t{0}; };
    port.connected = [] { return true; };
    minnow::tool::PlaySession session(port, 1);
    const std::vector<uint8_t> image(minnow::kEmbeddedSong,
                                     minnow::kEmbeddedSong + minnow::kEmbeddedSongSize);
    session.load(image, 0, nullptr);
    constexpr uint64_t kTarget = 150ull * 44100;
    for (auto _ : state) {
        session.seek(kTarget, nullptr);
    }
    state.counters["song_seconds_per_second"] = benchmark::Counter(
        150.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SeekTo2m30)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

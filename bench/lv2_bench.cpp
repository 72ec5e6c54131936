// "Nightglass" played by the LV2 instrument through lilv, as a workstation plays it:
// the song's MIDI file as events on their frames, its patch file loaded through the
// instrument's file parameter, 128-frame blocks, the song plus a five-second tail.
// The real-time factor compares with nightglass_bench, which renders the same song
// through the player.
#include <benchmark/benchmark.h>

#include "tests/lv2/lv2_host.h"
#include "tools/compose/midi_reader.h"
#include "tools/files/file_io.h"

#include <string>
#include <vector>

namespace {

using namespace minnow;

constexpr double kRate = 44100.0;

// The file's channel messages on their frames, under its tempo map.
std::vector<test::HostEvent> songEvents(uint64_t& lastFrame) {
    const std::vector<uint8_t> bytes = tool::ReadFile(MINNOW_SOURCE_DIR "/song/nightglass.mid");
    const tool::MidiFile midi = tool::ReadMidiFile(bytes.data(), bytes.size());
    std::vector<test::HostEvent> events;
    size_t tempo = 0;
    double micros = 500000.0, tempoTick = 0.0, tempoFrame = 0.0;
    for (const tool::MidiChannelEvent& e : midi.events) {
        while (tempo < midi.tempos.size() && midi.tempos[tempo].tick <= e.tick) {
            tempoFrame += (midi.tempos[tempo].tick - tempoTick) * micros * kRate / 1e6 / midi.ticksPerQuarter;
            tempoTick = midi.tempos[tempo].tick;
            micros = midi.tempos[tempo].microsPerQuarter;
            ++tempo;
        }
        const auto frame = static_cast<uint64_t>(
            tempoFrame + (e.tick - tempoTick) * micros * kRate / 1e6 / midi.ticksPerQuarter);
        const int kind = e.status >> 4;
        std::vector<uint8_t> message = {e.status, e.first};
        if (kind != 0xC && kind != 0xD) {
            message.push_back(e.second);
        }
        events.push_back(test::Midi(frame, message));
        lastFrame = frame;
    }
    return events;
}

void BM_NightglassThroughLv2(benchmark::State& state) {
    uint64_t last = 0;
    const std::vector<test::HostEvent> events = songEvents(last);
    const uint64_t frames = last + static_cast<uint64_t>(5 * kRate);
    test::Lv2Host host;
    if (!host.loaded()) {
        state.SkipWithError("the bundle did not load");
        return;
    }
    host.set("seed", 1);
    host.activate();
    host.run(1, 1, {test::SetPath(0, "urn:minnow:patchFile", MINNOW_SOURCE_DIR "/song/nightglass.toml")});
    float sink = 0.0f;
    for (auto _ : state) {
        host.activate();
        const std::vector<float> out = host.run(frames, 128, events);
        sink += out.back();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(frames) / kRate,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NightglassThroughLv2)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

// What a jump costs in `minnow-tool play`, through the same session the program
// uses (over a stand-in for the sound device), on "Nightglass": each figure is the
// processor time of the control thread from the key or the save to the moment the
// new audio is ready; take the median of the repetitions.
//
//   FirstSeekTo2m30   a fresh session: the song rendered silently from its start
//                     (what every seek cost before checkpoints), laying them
//   SeekAnywhere      once the render ahead has laid the checkpoints: a seek to
//                     a random frame, restoring the nearest one before it
//   RebuildAt2m30     playing at 2:30, the song rebuilt with a patch edited that
//                     first sounds after 2:00, alternately edited and back, from
//                     the old song's shared checkpoints. No patch of "Nightglass"
//                     waits that long, so one channel changes at 2:00 to a copy
//                     of its own patch, which the edit changes
//   BuildFromSources  the build from the MIDI file and the patch file that a save
//                     also costs before the rebuild (plus the watch's 50 ms settle)
#include <benchmark/benchmark.h>

#include "format/song_decode.h"
#include "format/song_writer.h"
#include "song/embedded_song.h"
#include "synth/patch.h"
#include "tools/compose/song_source.h"
#include "tools/play/play_session.h"

#include <cstdio>
#include <random>

namespace {

using namespace minnow;

tool::OutputPort standIn() {
    tool::OutputPort port;
    port.discard = [](uint32_t) -> uint32_t { return 0; };
    port.wake = [] {};
    port.playedBytes = [] { return int32_t{0}; };
    port.connected = [] { return true; };
    return port;
}

const std::vector<uint8_t>& nightglass() {
    static const std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    return image;
}

constexpr uint64_t k2m30 = 150ull * 44100;

void layCheckpoints(tool::PlaySession& session) {
    while (session.scoutAhead(std::chrono::seconds(10))) {
    }
}

void BM_FirstSeekTo2m30(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        tool::PlaySession session(standIn(), 1);
        session.load(nightglass(), 0, nullptr);
        state.ResumeTiming();
        session.seek(k2m30, nullptr);
    }
}
BENCHMARK(BM_FirstSeekTo2m30)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_SeekAnywhere(benchmark::State& state) {
    static tool::PlaySession* session = [] {
        auto* s = new tool::PlaySession(standIn(), 1);
        s->load(nightglass(), 0, nullptr);
        layCheckpoints(*s);
        std::printf("checkpoints: %zu of %zu, %zu bytes (%zu each)\n", s->checkpoints().count(),
                    s->checkpoints().capacity(), s->checkpoints().bytes(),
                    sizeof(PlayerSnapshot));
        return s;
    }();
    static std::mt19937 random(7);
    std::uniform_int_distribution<uint64_t> anywhere(0, session->end() - 1);
    for (auto _ : state) {
        session->seek(anywhere(random), nullptr);
    }
}
BENCHMARK(BM_SeekAnywhere)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(41);

// "Nightglass" with a program change on channel 3 at 2:00 to a new program, a
// copy of that channel's patch, whose first oscillator's volume is `volume`.
std::vector<uint8_t> withPatchFrom2m00(uint8_t volume, double& firstNoteSeconds) {
    SongData song = DecodeSongImage(kEmbeddedSong, kEmbeddedSongSize).song;
    constexpr int kChannel = 2;
    const double microsPerTick =
        static_cast<double>(song.tempos.at(0).microsPerQuarter) / song.ticksPerQuarter;
    const auto at = static_cast<uint32_t>(120e6 / microsPerTick) + 1;
    const std::vector<uint8_t>& bank = song.patchBank;
    const uint32_t programs = ReadWord(bank.data()) / 4;
    std::vector<uint8_t> out(4 * (programs + 1));
    auto put = [&](uint32_t program, uint32_t offset) {
        for (int i = 0; i < 4; ++i) {
            out[4 * program + i] = static_cast<uint8_t>(offset >> (8 * i));
        }
    };
    for (uint32_t p = 0; p < programs; ++p) {
        put(p, ReadWord(bank.data() + 4 * p) + 4);
    }
    out.insert(out.end(), bank.begin() + 4 * programs, bank.end());
    const uint8_t own = song.channels[kChannel].programs.at(0).program;
    const uint32_t from = ReadWord(bank.data() + 4 * own);
    const size_t size = kPatchHeaderSize + size_t{bank[from + kModEntryCountOffset]} * kModEntrySize;
    put(programs, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), bank.begin() + from, bank.begin() + from + size);
    out[out.size() - size + kOscillator1 + 5] = volume;
    song.patchBank = out;
    song.channels[kChannel].programs.push_back({at, static_cast<uint8_t>(programs)});
    for (const NoteEvent& n : song.channels[kChannel].notes) {
        if (n.velocity > 0 && n.tick >= at) {
            firstNoteSeconds = n.tick * microsPerTick / 1e6;
            break;
        }
    }
    return WriteSongImage(song);
}

void BM_RebuildAt2m30(benchmark::State& state) {
    double firstNote = 0;
    const std::vector<uint8_t> songs[] = {withPatchFrom2m00(100, firstNote),
                                          withPatchFrom2m00(101, firstNote)};
    tool::PlaySession session(standIn(), 1);
    session.load(songs[0], 0, nullptr);
    layCheckpoints(session);
    session.seek(k2m30, nullptr);
    int next = 1;
    for (auto _ : state) {
        session.load(songs[next], k2m30, nullptr);
        next ^= 1;
    }
    state.counters["first_note_s"] = firstNote;
    state.counters["resumed_from_s"] = static_cast<double>(session.lastStart()) / 44100.0;
}
BENCHMARK(BM_RebuildAt2m30)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(21);

void BM_BuildFromSources(benchmark::State& state) {
    tool::SongSource source;
    source.midi = MINNOW_SOURCE_DIR "/song/nightglass.mid";
    source.patches = MINNOW_SOURCE_DIR "/song/nightglass.toml";
    std::vector<std::string> warnings;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tool::LoadSongImage(source, warnings));
    }
}
BENCHMARK(BM_BuildFromSources)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(21);

} // namespace

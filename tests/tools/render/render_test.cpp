// Offline rendering through the player: the same seed gives the same samples for
// every request size, notes sound on the frames the tempo map gives them, WAV files
// hold exactly the audio output's conversion or the untouched floats, and the
// figures reported match the file (the loudness also libebur128's).
#include "audio/pcm.h"
#include "format/song_decode.h"
#include "player/timing.h"
#include "song/embedded_song.h"
#include "tests/tools/tool_fixture.h"
#include "tools/analysis/loudness_meter.h"
#include "tools/files/file_io.h"
#include "tools/render/render.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace minnow {
namespace {

using testing::TempFolder;
using tool::RenderOptions;
using tool::SampleFormat;

std::vector<float> renderFloats(const std::vector<uint8_t>& image, uint64_t frames, uint32_t chunk,
                                uint32_t seed) {
    std::vector<float> out;
    tool::RenderSong(image.data(), frames, chunk, seed,
                     [&](const float* s, uint32_t n) { out.insert(out.end(), s, s + 2 * n); });
    return out;
}

// Reads the whole file as 16-bit integers or floats, with the choice made at compile time. The
// count is frames times channels, so for the stereo files here it lines up index by index with
// renderFloats' output.
template <typename Sample> std::vector<Sample> readWav(const std::string& path, SF_INFO& info) {
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<Sample> samples(static_cast<size_t>(info.frames) *
                                static_cast<size_t>(info.channels));
    if constexpr (std::is_same_v<Sample, short>) {
        sf_readf_short(file, samples.data(), info.frames);
    } else {
        sf_readf_float(file, samples.data(), info.frames);
    }
    sf_close(file);
    return samples;
}

// Eight voices on one pitch at full volume: far above full scale.
SongData loudSong() {
    SongData song;
    song.ticksPerQuarter = 96;
    song.tempos = {{0, 500000}};
    tool::PatchSet set = testing::testPatches();
    set.patches[0].polyphony = 8;
    song.patchBank = WritePatchBank(set.patches);
    song.globalSettings = set.globals;
    for (int i = 0; i < 8; ++i) {
        song.channels[0].notes.push_back({0, 57, 127});
    }
    song.channels[0].notes.push_back({96, 57, 0});
    return song;
}

TEST(Render, EveryRequestSizeGivesTheSameSamples) {
    const std::vector<uint8_t> image = WriteSongImage(testing::testSong());
    // The 20,000 frames past the song's length make the comparison also cover frames after its
    // last event.
    const uint64_t frames = SongFrames(testing::testSong()) + 20000;
    const std::vector<float> reference = renderFloats(image, frames, 1024, 5);
    ASSERT_EQ(reference.size(), 2 * frames);
    EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 0.01f);
    // Chunks of 1, an odd 7, a non-power-of-two 1000 and the maximum put block edges at different
    // frames. Vector equality compares floats exactly, so every split must give bit-identical
    // output.
    for (uint32_t chunk : {1u, 7u, 128u, 1000u, tool::kMaxChunk}) {
        EXPECT_EQ(renderFloats(image, frames, chunk, 5), reference) << chunk;
    }
    // The noise patch draws its seed: another seed, other samples.
    EXPECT_NE(renderFloats(image, frames, 1024, 6), reference);
}

TEST(Render, WavFilesHoldThePcmConversionOrTheUntouchedFloats) {
    TempFolder dir;
    const std::vector<uint8_t> image = WriteSongImage(loudSong());
    const uint64_t frames = 30000;
    // The reference is rendered with chunk 512 while the WAV files use 300. This leans on the
    // chunk-size invariance that the first test checks.
    const std::vector<float> floats = renderFloats(image, frames, 512, 9);

    RenderOptions options;
    options.frames = frames;
    options.chunk = 300;
    options.seed = 9;
    options.format = SampleFormat::S16;
    const tool::RenderStats s16 = tool::RenderToWav(image.data(), options, dir.file("s16.wav"));
    options.format = SampleFormat::F32;
    const tool::RenderStats f32 = tool::RenderToWav(image.data(), options, dir.file("f32.wav"));

    SF_INFO info{};
    const std::vector<short> pcm = readWav<short>(dir.file("s16.wav"), info);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(pcm.size(), floats.size());
    uint64_t atClamp = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < floats.size(); ++i) {
        ASSERT_EQ(pcm[i], FloatToPcm(floats[i], 32768.0f)) << i;
        atClamp += pcm[i] == kPcmClamp || pcm[i] == -kPcmClamp;
        peak = std::max(peak, std::fabs(floats[i]));
    }
    EXPECT_GT(atClamp, 1000u); // the song is far too loud: the clamp is busy
    EXPECT_EQ(s16.clampedSamples, atClamp);
    EXPECT_EQ(s16.peak, peak);
    EXPECT_GT(s16.peak, 1.0f);
    EXPECT_TRUE(std::isfinite(s16.loudness));
    EXPECT_EQ(s16.frames, frames);

    SF_INFO floatInfo{};
    const std::vector<float> stored = readWav<float>(dir.file("f32.wav"), floatInfo);
    EXPECT_EQ(floatInfo.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(stored, floats);
    // Writing floats, the stats still report the clamp count and loudness of the 16-bit case. The
    // figures therefore do not depend on the file's sample format.
    EXPECT_EQ(f32.clampedSamples, atClamp);
    EXPECT_EQ(f32.loudness, s16.loudness);
}

TEST(Render, SilenceMeasuresAsSilence) {
    TempFolder dir;
    SongData song = testing::testSong();
    // Emptying the channels keeps the patches but removes every event, so all 44,100 frames are
    // zero. The loudness is then negative infinity rather than a finite floor.
    song.channels = {};
    const std::vector<uint8_t> image = WriteSongImage(song);
    RenderOptions options;
    options.frames = 44100;
    const tool::RenderStats stats = tool::RenderToWav(image.data(), options, dir.file("quiet.wav"));
    EXPECT_EQ(stats.peak, 0.0f);
    EXPECT_EQ(stats.clampedSamples, 0u);
    EXPECT_TRUE(std::isinf(stats.loudness) && stats.loudness < 0.0);
}

// The header written ahead of the samples is the one libsndfile leaves in a file
// of that many frames once it has gone back to fill in the sizes.
TEST(Render, TheWavHeaderIsLibsndfilesForTheLength) {
    TempFolder dir;
    for (SampleFormat format : {SampleFormat::S16, SampleFormat::F32}) {
        // Lengths 0, 1 and 66,150 frames, which is 1.5 s at 44,100 Hz.
        for (sf_count_t frames : {0, 1, 66150}) {
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 2;
            info.format = SF_FORMAT_WAV |
                          (format == SampleFormat::S16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
            const std::string path = dir.file("reference.wav");
            SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_NE(file, nullptr);
            // Turns off libsndfile's PEAK chunk, so the reference file holds only the header and
            // the samples.
            sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
            // The two spare floats keep the buffer non-empty when frames is 0.
            const std::vector<float> silence(2 * static_cast<size_t>(frames) + 2);
            ASSERT_EQ(sf_writef_float(file, silence.data(), frames), frames);
            sf_close(file);
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            const std::vector<uint8_t> header =
                tool::WavHeader(format, static_cast<uint64_t>(frames));
            // Bytes per stereo frame: 2 × 2 for 16-bit samples, 2 × 4 for floats.
            const size_t sampleBytes = format == SampleFormat::S16 ? 4 : 8;
            // The size must be exactly the header plus the samples, so nothing may follow the
            // data. The header bytes are then compared against the file's first bytes.
            ASSERT_EQ(bytes.size(), header.size() + sampleBytes * static_cast<size_t>(frames));
            EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << frames;
        }
    }
}

TEST(Render, LengthIsTheSongPlusItsTailOrAsAsked) {
    const SongData song = testing::testSong();
    const uint64_t songFrames = SongFrames(song);
    // Without an explicit length, the result is the song plus the tail: a 5 s tail adds 220,500
    // frames. An explicit length ignores the tail, so 2.5 s gives 110,250.
    EXPECT_EQ(tool::FramesToRender(song, "test.song", std::nullopt, 5.0), songFrames + 5 * 44100);
    EXPECT_EQ(tool::FramesToRender(song, "test.song", std::nullopt, 0.0), songFrames);
    EXPECT_EQ(tool::FramesToRender(song, "test.song", 2.5, 5.0), 110250u);
    EXPECT_EQ(tool::FramesToRender(song, "test.song", 0.0, 5.0), 0u);
    // A negative length, NaN and anything over three hours are refused, and so is a negative tail.
    for (double seconds : {-1.0, std::nan(""), 3 * 3600.0 + 1.0}) {
        EXPECT_THROW(tool::FramesToRender(song, "test.song", seconds, 5.0), tool::ToolError) << seconds;
    }
    EXPECT_THROW(tool::FramesToRender(song, "test.song", std::nullopt, -0.5), tool::ToolError);
    // A song whose last event lies days away needs --seconds.
    SongData endless = song;
    // At 9,000,000 µs per quarter and 96 ticks per quarter, tick 0xFFFFFF comes after 174,762.66
    // quarters. That is about 1.57 million seconds.
    endless.tempos = {{0, 9000000}};
    endless.channels[0].notes.push_back({0xFFFFFF, 60, 0});
    EXPECT_THROW(tool::FramesToRender(endless, "test.song", std::nullopt, 5.0), tool::ToolError);
    EXPECT_EQ(tool::FramesToRender(endless, "test.song", 1.0, 5.0), 44100u);
}

TEST(Render, AnInterruptedRenderStopsEarly) {
    const std::vector<uint8_t> image = WriteSongImage(testing::testSong());
    int requests = 0;
    const bool complete = tool::RenderSong(
        image.data(), 100000, 1000, 1u, [&](const float*, uint32_t) { ++requests; },
        [&] { return requests < 3; });
    EXPECT_FALSE(complete);
    EXPECT_EQ(requests, 3);
}

// A note after a tempo change is first heard at the block after its frame.
TEST(Render, NotesSoundWhereTheTempoMapPutsThem) {
    SongData song;
    song.ticksPerQuarter = 480;
    song.tempos = {{0, 500000}, {480, 250000}};
    const tool::PatchSet set = testing::testPatches();
    song.patchBank = WritePatchBank(set.patches);
    song.globalSettings = set.globals;
    song.channels[0].notes = {{960, 69, 100}, {1200, 69, 0}};
    const std::vector<uint8_t> image = WriteSongImage(song);
    // Tick 480 is half a second (22,050 frames); 480 ticks at 240 bpm a quarter more.
    const uint64_t noteFrame = 22050 + 11025;
    // Rounds up to a multiple of 128: 33,075 becomes 259 × 128 = 33,152.
    const uint64_t boundary = (noteFrame + 127) / 128 * 128;
    // Chunk 256 is itself a multiple of 128. The 512 frames past the boundary leave room for the
    // note to be heard.
    const std::vector<float> out = renderFloats(image, boundary + 512, 256, 1u);
    const auto firstSound = std::find_if(out.begin(), out.end(), [](float s) { return s != 0.0f; });
    ASSERT_NE(firstSound, out.end());
    // Halving the interleaved index gives the frame of the first non-zero sample. It is expected
    // one frame after the boundary, at frame 33,153 here.
    EXPECT_EQ(static_cast<uint64_t>(firstSound - out.begin()) / 2, boundary + 1);
}

// The loudness meter over a whole song as the render feeds it, against libebur128.
TEST(LoudnessMeter, NightglassAgreesWithTheReference) {
    // Both meter paths must land within 0.01 LU of libebur128's integrated loudness.
    constexpr double kAgreementLu = 0.01;
    const DecodedSong decoded = DecodeSongImage(kEmbeddedSong, kEmbeddedSongSize);
    const uint64_t frames =
        tool::FramesToRender(decoded.song, "the embedded song", std::nullopt, 5.0);
    // A stereo reference in integrated-loudness mode at the player's sample rate.
    ebur128_state* reference = ebur128_init(2, kSampleRate, EBUR128_MODE_I);
    ASSERT_NE(reference, nullptr);
    using tool::LoudnessMeter;
    LoudnessMeter best(kSampleRate, frames, LoudnessMeter::Path::Best);
    LoudnessMeter plain(kSampleRate, frames, LoudnessMeter::Path::Plain);
    ASSERT_TRUE(
        tool::RenderSong(kEmbeddedSong, frames, 1024, 1u, [&](const float* samples, uint32_t n) {
            ebur128_add_frames_float(reference, samples, n);
            best.add(samples, n);
            plain.add(samples, n);
        }));
    double expected = 0.0;
    ASSERT_EQ(ebur128_loudness_global(reference, &expected), EBUR128_SUCCESS);
    ebur128_destroy(&reference);
    EXPECT_NEAR(best.integrated(), expected, kAgreementLu);
    EXPECT_NEAR(plain.integrated(), expected, kAgreementLu);
    // minnow-tool render prints two decimals.
    EXPECT_EQ(std::lround(best.integrated() * 100.0), std::lround(expected * 100.0));
}

} // namespace
} // namespace minnow

// Recordings against renders.
#include "tests/audio/recording.h"

#include "tests/audio/sound_server.h"

#include <algorithm>
#include <utility>

namespace minnow::testing {

// Reads the whole file, checks the RIFF and WAVE tags, then walks the chunks from byte 12. A "fmt
// " chunk that is not 16-bit stereo PCM at 44,100 Hz ends the walk with a problem. The first
// "data" chunk is decoded and returned.
std::vector<int16_t> readWav(const std::string& path, std::string& problem) {
    const std::string bytes = readFile(path);
    // Little-endian: the bytes 01 02 00 00 read as 0x0201, that is 513.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    };
    // Reads four bytes and keeps the low two, so the byte at `at + 2` must exist as well.
    auto u16 = [&](size_t at) { return u32(at) & 0xFFFF; };
    std::vector<int16_t> samples;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        problem = path + " is not a WAV file";
        return samples;
    }
    // Each chunk is a 4-byte id and a 32-bit size, then its body. The walk stops when fewer than 8
    // bytes remain for a header.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = u32(at + 4);
        const size_t body = at + 8;
        // In the fmt body, the format tag is at offset 0 (1 is PCM), the channel count at 2, the
        // sample rate at 4 and the bits per sample at 14.
        if (id == "fmt " && (u16(body) != 1 || u16(body + 2) != 2 || u32(body + 4) != 44100 ||
                             u16(body + 14) != 16)) {
            problem = path + " is not 16-bit stereo PCM at 44,100 Hz";
            return samples;
        }
        if (id == "data") {
            // A size running past the file is clipped to the file, so a cut-off recording still
            // yields what it holds. An odd last byte is dropped by `i + 1 < end`.
            const size_t end = std::min(bytes.size(), body + size);
            for (size_t i = body; i + 1 < end; i += 2) {
                // Two bytes, low byte first, read as signed: 0x00 0x80 gives -32768.
                samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(
                    static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8)));
            }
            return samples;
        }
        // Bodies are padded to an even length, so a 5-byte chunk advances 8 + 5 + 1 = 14 bytes.
        at = body + size + (size & 1);
    }
    problem = path + " has no data chunk";
    return samples;
}

// A frame sounds when either side is nonzero. When `from` is at or past the end, the loop does not
// run and the frame count comes back.
size_t firstSoundingFrame(const std::vector<int16_t>& pcm, size_t from) {
    const size_t frames = pcm.size() / 2;
    for (size_t i = from; i < frames; ++i) {
        if (pcm[2 * i] != 0 || pcm[2 * i + 1] != 0) {
            return i;
        }
    }
    return frames;
}

RecordingMatch MatchRecording(const std::vector<int16_t>& recorded,
                              const std::vector<int16_t>& rendered) {
    RecordingMatch match;
    const size_t renderedFrames = rendered.size() / 2;
    const size_t recordedFrames = recorded.size() / 2;
    // Frame n is samples 2n (left) and 2n+1 (right).
    auto frameAt = [](const std::vector<int16_t>& pcm, size_t frame) {
        return std::pair<int16_t, int16_t>(pcm[2 * frame], pcm[2 * frame + 1]);
    };
    const std::pair<int16_t, int16_t> silence{0, 0};

    // Align by search: the render's first sounding frames within the recording.
    const size_t firstSound = firstSoundingFrame(rendered);
    constexpr size_t kWindow = 4096;
    // The render needs a full window after its first sound. With 5,000 frames and sound from frame
    // 904, 904 + 4096 >= 5000 fails.
    if (firstSound + kWindow >= renderedFrames) {
        match.problem = "the render is silent";
        return match;
    }
    size_t found = recordedFrames;
    // Tries every recording offset in turn and keeps the first exact match of the 4,096-frame
    // window.
    for (size_t at = 0; at + kWindow <= recordedFrames && found == recordedFrames; ++at) {
        if (std::equal(rendered.begin() + 2 * firstSound,
                       rendered.begin() + 2 * (firstSound + kWindow), recorded.begin() + 2 * at)) {
            found = at;
        }
    }
    // A match earlier than the render's leading silence leaves no room for it. First sound at
    // render frame 100, matched at recording frame 60, would put song frame 0 at -40.
    if (found == recordedFrames || found < firstSound) {
        match.problem = "the song's start is not in the recording";
        return match;
    }
    // For example, first sound at render frame 100, found at recording frame 2,100: start is
    // 2,000.
    match.start = found - firstSound;

    // Silence before the song: the sink idle, then the ring's lap of silence.
    for (size_t i = 0; i < match.start; ++i) {
        if (frameAt(recorded, i) != silence) {
            match.problem = "sound before the song at frame " + std::to_string(i);
            return match;
        }
    }
    // The song, bit for bit, for as long as it played; then nothing but silence.
    while (match.start + match.same < recordedFrames && match.same < renderedFrames &&
           frameAt(recorded, match.start + match.same) == frameAt(rendered, match.same)) {
        ++match.same;
    }
    // A full match means playback reached the render's end, so where the player stopped cannot be
    // seen.
    if (match.same == renderedFrames) {
        match.problem = "the render is shorter than what was played";
        return match;
    }
    // Past the last equal frame, every recorded frame must be zero. The reported song frame is
    // counted from start.
    for (size_t i = match.start + match.same; i < recordedFrames; ++i) {
        if (frameAt(recorded, i) != silence) {
            match.problem = "the recording differs from the render at song frame " +
                            std::to_string(i - match.start);
            return match;
        }
    }
    return match;
}

} // namespace minnow::testing

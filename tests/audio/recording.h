// What a player played into the private sound server's sink, against the offline
// render of its song: the one comparison every end-to-end test of a player makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace minnow::testing {

// Interleaved 16-bit stereo samples of a PCM WAV file at 44,100 Hz; empty, with
// the reason in `problem`, for anything else.
std::vector<int16_t> readWav(const std::string& path, std::string& problem);

// The first frame of interleaved 16-bit stereo from `from` on that is not
// silence, or the number of frames.
size_t firstSoundingFrame(const std::vector<int16_t>& pcm, size_t from = 0);

struct RecordingMatch {
    size_t start = 0; // the recording's frame where the song's frame 0 was played
    size_t same = 0;  // song frames played exactly as rendered from there
    // Empty when the recording is silence, then the song bit for bit, then silence
    // again (the player stopped), and the render is longer than what was played.
    std::string problem;
};

// Finds the render's first 4,096 sounding frames in the recording, and compares
// the two from there.
RecordingMatch MatchRecording(const std::vector<int16_t>& recorded,
                              const std::vector<int16_t>& rendered);

} // namespace minnow::testing

// A song image read back into plain events (absolute ticks, plain values), and the
// song's time as the render pump counts it: frames against ticks, bars and beats.
#pragma once

#include "format/song_writer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace minnow {

struct DecodedSong {
    SongData song;             // songLength holds the stored word
    size_t bytesAfterBank = 0; // bytes after the patch bank, which playback never reads
};

// Decodes an image that ValidateSongImage accepted.
DecodedSong DecodeSongImage(const uint8_t* image, size_t size);

// The tick of the song's first event over all lists, if it has any.
std::optional<uint32_t> FirstEventTick(const SongData& song);

// Frames from the song's first event to its last. The render pump handles the first
// event tick at frame 0 and converts every later tick distance with the tempo in
// force, carrying fractions, so the frame of a tick is the floor of the summed
// products over the tick divisor.
uint64_t SongFrames(const SongData& song);

// The song's clock: which frame of playback a tick falls on, which tick a frame
// lies in, and the bar and beat of a tick. Frame 0 is the song's first event tick,
// as for SongFrames; bars count from tick 0 by the time signatures of the tempo
// list (4/4 before the first, and where a signature has a zero part): each bar of
// `numerator` beats of a 1/denominator note, and a change of signature starting a
// new bar even in the middle of one.
class SongClock {
  public:
    explicit SongClock(const SongData& song);

    // The frame an event on `tick` is rendered at (0 for ticks before the first
    // event).
    uint64_t frameOfTick(uint32_t tick) const;
    // The latest tick whose frame is at most `frame`.
    uint32_t tickAtFrame(uint64_t frame) const;

    struct BarBeat {
        uint32_t bar = 1;  // from 1
        uint32_t beat = 1; // from 1, within the bar
    };
    BarBeat barBeatAtTick(uint32_t tick) const;

  private:
    struct Tempo {
        uint32_t tick;  // from here on
        uint64_t factor; // frames per quarter note x 10,000
        uint64_t sum;   // summed tick distances times factors up to `tick`
    };
    struct Signature {
        uint32_t tick;
        uint32_t numerator, denominator;
        uint32_t firstBar; // bar number at `tick`
    };
    uint32_t ticksPerQuarter_;
    uint64_t divisor_;
    uint32_t origin_; // the first event tick: frame 0
    std::vector<Tempo> tempos_;
    std::vector<Signature> signatures_;
};

} // namespace minnow

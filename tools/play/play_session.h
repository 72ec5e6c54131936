// Live playback for `minnow-tool play`: the player's render pump behind the audio
// output's callback, with the transport a person needs while writing a song.
//
// Every transport operation is exact: what is heard after a seek, a restart or a
// rebuild is bit for bit what an uninterrupted render plays from that frame (the
// seeds are fixed for the whole session, so every start draws the same ones).
// A seek restores the nearest checkpoint at or before its target (checkpoints.h),
// or the song's start, and renders the rest silently on the calling thread, as
// fast as the engine goes, while the feeder supplies silence; then the audio
// queued in the device's ring is taken back, so the new position is heard within
// about a tenth of a second of the end of that work instead of a lap later. While
// the song plays, the control thread lays the checkpoints ahead of time
// (scoutAhead): in short turns under the output's lock it puts the playing state
// aside, renders on from the last checkpoint and puts the playing state back. A
// rebuild keeps the old song's checkpoints that the new song shares (song_change.h)
// and goes on from the last of them before its position. A pause takes back the
// queued audio too and keeps it: resuming plays it again first, so the song goes
// on from exactly the frame where it stopped. Mute and solo take effect at the
// synthesizer's next block, and so are heard a lap later; checkpoints are kept per
// set of silenced channels. A loop jumps back from its end to a snapshot taken at
// its start.
//
// Threads: the feeder calls Supply under the audio output's lock; every other
// function runs on one control thread and takes that lock for what the feeder
// shares. What the feeder uses is allocated on the control thread (the session's
// buffers at construction, a jump's loudness meter before it lands), never by the
// feeder.
#pragma once

#include "player/snapshot.h"
#include "tools/play/checkpoints.h"
#include "tools/play/status_line.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace minnow::tool {

// What the session needs of the sound device's output; stand-ins in tests.
struct OutputPort {
    uint32_t (*discard)(uint32_t keepFrames) = nullptr; // DiscardQueuedAudio, under the lock
    void (*wake)() = nullptr;
    int32_t (*playedBytes)() = nullptr; // takes the lock itself
    bool (*connected)() = nullptr;
};

// The audio that stays queued when the rest is taken back: 4,096 frames (93 ms),
// twice the piece the device output refills first, so that piece is rendered long
// before the device reaches it even in a sanitizer build.
inline constexpr uint32_t kKeepQueuedFrames = 4096;

// How long a song plays on after its last event before `play` ends it: the
// offline render's default tail.
inline constexpr uint64_t kTailFrames = 5 * 44100;

class PlaySession {
  public:
    PlaySession(OutputPort port, uint32_t seed,
                uint64_t checkpointInterval = Checkpoints::kDefaultInterval,
                size_t checkpointBudget = Checkpoints::kDefaultBudget);
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // The audio output's callback; `self` is the session.
    static void Callback(void* self, float* destination, uint32_t frames);

    // Control thread. Each returns false when `keepGoing` stopped the work (the
    // session then stays silent until the next seek).
    using KeepGoing = std::function<bool()>;

    // Plays `image` (checked for playback) from frame `at`; a new image replaces
    // the song being played. The first call starts playback. Without `at` the new
    // song goes on from the frame where the old one is cut off, so that song time
    // runs on seamlessly (after the silence of the work).
    bool load(std::vector<uint8_t> image, std::optional<uint64_t> at, const KeepGoing& keepGoing);
    bool seek(uint64_t target, const KeepGoing& keepGoing);
    // Lays the next missing checkpoint ahead, rendering for at most about `budget`
    // while holding the output's lock; returns false once every checkpoint up to
    // the song's end is laid (or while a seek is under way). When the store cannot
    // hold one per interval over the whole song with room to spare for the seeks'
    // own, it lays one every two, four ... intervals.
    bool scoutAhead(std::chrono::microseconds budget);
    const Checkpoints& checkpoints() const { return *checkpoints_; }
    // The song frame the last seek (or rebuild) rendered from: a checkpoint's, or 0.
    uint64_t lastStart() const { return lastStart_; }
    void togglePause();
    bool paused() const;
    // Repeats [start, end) from the next time playback crosses `end`.
    void setLoop(uint64_t start, uint64_t end);
    void toggleMute(int channel);
    void toggleSolo(int channel);

    // Frame of the song heard now, or the target of a seek not heard yet: where a
    // relative seek or a rebuild goes on from.
    uint64_t position();
    uint64_t length() const { return length_; }
    // Where playing ends: the song's length and its tail.
    uint64_t end() const { return length_ + kTailFrames; }

    // The status as heard now: levels since the last call, totals so far.
    StatusInfo status();

    // For tests: the stream frame the next Supply call starts at.
    int64_t streamFrames() const { return stream_; }

    // Feeder thread, under the output's lock.
    void Supply(float* destination, uint32_t frames);

  private:
    struct Levels {
        uint32_t voices = 0;
        float channelPeak[16] = {};
        float masterPeak = 0.0f;
    };
    // A run of frames of the stream the device plays: song audio (from render
    // index `render`, song frame `song`), or silence shown at song frame `song`.
    struct Slice {
        int64_t stream = 0;
        uint32_t frames = 0;
        bool sound = false;
        uint64_t render = 0;
        uint64_t song = 0;
        Levels levels;
    };
    template <size_t N> struct SliceRing {
        Slice items[N];
        uint64_t head = 0, tail = 0; // items [head, tail)
        bool empty() const { return head == tail; }
        size_t size() const { return static_cast<size_t>(tail - head); }
        Slice& front() { return items[head % N]; }
        Slice& back() { return items[(tail - 1) % N]; }
        Slice& at(uint64_t i) { return items[i % N]; }
        void pushBack(const Slice& s) {
            if (size() == N) {
                ++head; // the oldest goes; only the heard ones are that old
            }
            items[tail++ % N] = s;
        }
        void pushFront(const Slice& s) {
            if (size() == N) {
                --tail;
            }
            items[--head % N] = s;
        }
        void clear() { head = tail; }
    };
    static constexpr size_t kStreamSlices = 8192;
    static constexpr size_t kReplaySlices = 512;
    static constexpr uint32_t kHistoryFrames = 65536; // two laps: more than ever taken back
    static constexpr uint32_t kPieceFrames = 1024;    // finest grain of the levels

    enum class Mode { playing, paused, seeking };

    // A silent render on the control thread: where it stands, its totals from the
    // song's start, and its loudness, in stretches before `from` and one since.
    struct SilentRun {
        uint64_t frame = 0;
        uint64_t from = 0;
        RenderTotals totals;
        std::vector<std::shared_ptr<LoudnessStretch>> before;
        std::shared_ptr<LoudnessStretch> since;
    };

    void startSong();
    uint64_t checkpointStride() const;
    void startRun(SilentRun& run, uint64_t target);
    bool renderTo(SilentRun& run, uint64_t target, const KeepGoing& keepGoing,
                  std::chrono::steady_clock::time_point deadline);
    float addTotals(const float* samples, uint32_t frames, RenderTotals& totals,
                   LoudnessStretch& loudness);
    uint32_t renderPiece(float* destination, uint32_t frames, Levels* levels);
    void appendSlice(const Slice& slice);
    void takeBack(bool keepForReplay);
    uint64_t cutFrame();
    int64_t playedFrame();

    OutputPort port_;
    uint32_t seed_;

    // Shared with the feeder: under the output's lock.
    Mode mode_ = Mode::seeking;
    Mode resumeMode_ = Mode::playing;
    int64_t stream_ = 0;      // stream frames supplied, less those taken back
    uint64_t song_ = 0;       // song frame the render pump is at
    uint64_t render_ = 0;     // frames rendered live since the last seek
    uint64_t shownAt_ = 0;    // song frame shown while silent
    int64_t landedAt_ = 0;    // stream frame where the last seek's audio begins
    uint64_t seekTarget_ = 0;
    std::optional<std::pair<uint64_t, uint64_t>> loop_;
    bool snapshotValid_ = false;
    std::unique_ptr<PlayerSnapshot> snapshot_;
    std::unique_ptr<SliceRing<kStreamSlices>> slices_;
    std::unique_ptr<SliceRing<kReplaySlices>> replay_;
    std::unique_ptr<float[]> history_;
    // The totals of the song from its start to where the render pump is, the
    // loudness in stretches up to the last jump and one since.
    RenderTotals totals_;
    std::vector<std::shared_ptr<LoudnessStretch>> loudnessBefore_;
    std::shared_ptr<LoudnessStretch> loudness_;
    // The render ahead: its state while the playing state is in place, and the
    // playing state while it renders. Under the output's lock.
    std::unique_ptr<PlayerSnapshot> scoutState_;
    std::unique_ptr<PlayerSnapshot> liveState_;
    SilentRun scout_;
    bool scoutValid_ = false;

    // Control thread only.
    std::unique_ptr<Checkpoints> checkpoints_;
    std::unique_ptr<PlayerSnapshot> origin_; // the song at frame 0
    uint64_t lastStart_ = 0;
    std::vector<uint8_t> image_;
    uint64_t length_ = 0;
    uint16_t channels_ = 0;
    uint16_t muted_ = 0;
    uint16_t soloed_ = 0;
    std::unique_ptr<float[]> scratch_; // the silent render's output
};

} // namespace minnow::tool

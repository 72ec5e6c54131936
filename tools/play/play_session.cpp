// Live playback with exact transport.
#include "tools/play/play_session.h"

#include "audio/output_lock.h"
#include "audio/pcm.h"
#include "format/song_decode.h"
#include "player/player.h"
#include "synth/engine.h"
#include "synth/mix.h"
#include "synth/units/seed.h"
#include "tools/play/song_change.h"
#include "tools/render/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ebur128.h>
#include <mutex>
#include <utility>

namespace minnow::tool {

namespace {

// Each piece of the silent render is at most this many frames; scratch_ holds exactly that many
// interleaved stereo frames, so no piece may be longer.
constexpr uint32_t kSilentPieceFrames = 4096; // the silent render's requests

} // namespace

PlaySession::PlaySession(OutputPort port, uint32_t seed, uint64_t checkpointInterval,
                         size_t checkpointBudget)
    : port_(port), seed_(seed), snapshot_(std::make_unique<PlayerSnapshot>()),
      slices_(std::make_unique<SliceRing<kStreamSlices>>()),
      replay_(std::make_unique<SliceRing<kReplaySlices>>()),
      history_(std::make_unique<float[]>(2 * static_cast<size_t>(kHistoryFrames))),
      loudness_(std::make_shared<LoudnessStretch>()),
      scoutState_(std::make_unique<PlayerSnapshot>()),
      liveState_(std::make_unique<PlayerSnapshot>()),
      checkpoints_(std::make_unique<Checkpoints>(checkpointInterval, checkpointBudget)), origin_(std::make_unique<PlayerSnapshot>()),
      scratch_(std::make_unique<float[]>(2 * static_cast<size_t>(kSilentPieceFrames))) {
    // The mixer's meters and silenced channels are shared state outside the session. They are
    // reset here, with meters on for live pieces (renderTo switches them off while rendering
    // silently), and no channel starts silenced.
    mixMeters = MixMeters{};
    mixMeters.enabled = true;
    mixSetSilencedChannels(0);
}

PlaySession::~PlaySession() {
    // Leaves the shared mixer state as the constructor found it.
    mixMeters = MixMeters{};
    mixSetSilencedChannels(0);
}

void PlaySession::Callback(void* self, float* destination, uint32_t frames) {
    // The device's feeder calls this with the session pointer given to OpenDeviceOutput.
    static_cast<PlaySession*>(self)->Supply(destination, frames);
}

// The song from its start, drawing the same seeds every time as the first start
// did (and as `render --seed` does): the player's init and play each reset once.
// The state it leaves is kept, so that a later start is a restore.
void PlaySession::startSong() {
    // The seeds are fixed before init so that every start draws the same sequence.
    useFixedSeeds(seed_);
    PlayerInit(image_.data(), nullptr);
    PlayerPlay();
    // origin_ serves three uses: startRun restores it when no checkpoint fits, load copies fresh
    // channel strips from it, and seek and scoutAhead compare its patchBank to spot another song
    // in the player.
    SavePlayerSnapshot(*origin_);
}

// Puts the playing state of the nearest checkpoint at or before `target` in place,
// or that of the song's start.
void PlaySession::startRun(SilentRun& run, uint64_t target) {
    const uint16_t silenced = mixSilencedChannels();
    // A loop's start must be passed on the way, for its snapshot.
    if (loop_ && !snapshotValid_ && target > loop_->first) {
        // The target is lowered only for the checkpoint lookup. With a loop at 60 s, no loop
        // snapshot yet and a jump to 90 s, a checkpoint at 75 s is passed over, so renderTo goes
        // through 60 s and saves the loop snapshot on the way.
        target = loop_->first;
    }
    run = SilentRun{};
    const Checkpoint* from = checkpoints_->atOrBefore(target, silenced);
    std::vector<std::shared_ptr<LoudnessStretch>> before;
    if (from != nullptr) {
        before = checkpoints_->loudnessUpTo(*from);
    }
    // A checkpoint is used only if its loudness chain back to the start is complete and its
    // restore succeeds. Otherwise the run starts from the song's start, at frame 0 with zero
    // totals.
    if (from != nullptr && !before.empty() && RestorePlayerSnapshot(*from->state)) {
        run.frame = from->frame;
        run.totals = from->totals;
        run.before = std::move(before);
    } else {
        RestorePlayerSnapshot(*origin_);
    }
    run.from = run.frame;
    run.since = std::make_shared<LoudnessStretch>();
}

// The interval, or a multiple of it by a power of two, such that the checkpoints
// over the whole song fill at most three quarters of the store.
uint64_t PlaySession::checkpointStride() const {
    // Example: with a capacity of 20, at most 15 checkpoints may span the song. For a song 100
    // intervals long, 100 > 15 doubles the stride to 2, then 4, then 8, where 12 ≤ 15 stops it.
    // The loop also stops once the stride reaches the end.
    uint64_t stride = checkpoints_->interval();
    while (end() / stride > checkpoints_->capacity() * 3 / 4 && stride < end()) {
        stride *= 2;
    }
    return stride;
}

// Renders on silently to `target`, taking a checkpoint at each multiple of the
// stride that has none.
bool PlaySession::renderTo(SilentRun& run, uint64_t target, const KeepGoing& keepGoing,
                           std::chrono::steady_clock::time_point deadline) {
    const uint64_t interval = checkpointStride();
    const uint16_t silenced = mixSilencedChannels();
    // Meters are off so the silent render leaves the live level display alone. They are put back
    // after the loop, also when the run is cut short.
    const bool meters = mixMeters.enabled;
    mixMeters.enabled = false;
    bool done = true;
    while (run.frame < target) {
        // Checked before each piece. A stop leaves the run part of the way there, with its frame,
        // totals and stretches intact, so scoutAhead can carry on from it in a later turn.
        if ((keepGoing && !keepGoing()) || std::chrono::steady_clock::now() >= deadline) {
            done = false;
            break;
        }
        uint64_t n = std::min<uint64_t>(kSilentPieceFrames, target - run.frame);
        // The piece is cut to end exactly on the next stride multiple. With a stride of 1764000
        // and run.frame at 1762000, n becomes 2000.
        n = std::min(n, (run.frame / interval + 1) * interval - run.frame);
        if (loop_ && !snapshotValid_ && run.frame < loop_->first) {
            // It also ends on the loop's start, so that the snapshot below is taken at that exact
            // frame.
            n = std::min(n, loop_->first - run.frame);
        }
        const auto count = static_cast<uint32_t>(n);
        RenderCallback(nullptr, scratch_.get(), count);
        addTotals(scratch_.get(), count, run.totals, *run.since);
        run.frame += count;
        if (loop_ && !snapshotValid_ && run.frame == loop_->first) {
            SavePlayerSnapshot(*snapshot_);
            snapshotValid_ = true;
        }
        // The loudness stretch closes at every multiple, whether or not a checkpoint was saved
        // there. The saved checkpoint and run.before share the same stretch, so stretch boundaries
        // always match checkpoint frames.
        if (run.frame % interval == 0) {
            if (!checkpoints_->has(run.frame, silenced)) {
                checkpoints_->save(run.frame, run.from, silenced, run.totals, run.since);
            }
            run.before.push_back(std::move(run.since));
            run.since = std::make_shared<LoudnessStretch>();
            run.from = run.frame;
        }
    }
    mixMeters.enabled = meters;
    return done;
}

float PlaySession::addTotals(const float* samples, uint32_t frames, RenderTotals& totals,
                             LoudnessStretch& loudness) {
    float peak = 0.0f;
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) {
        const float x = samples[i];
        peak = std::max(peak, std::fabs(x));
        const int16_t pcm = FloatToPcm(x, kFullScale);
        totals.clamped += pcm == kPcmClamp || pcm == -kPcmClamp;
    }
    totals.peak = std::max(totals.peak, peak);
    if (loudness.state != nullptr) {
        ebur128_add_frames_float(loudness.state, samples, frames);
    }
    return peak;
}

uint32_t PlaySession::renderPiece(float* destination, uint32_t frames, Levels* levels) {
    // At the loop's end the state jumps back before the piece is rendered, so the piece starts at
    // the loop's start.
    if (loop_ && snapshotValid_ && song_ == loop_->second) {
        RestorePlayerSnapshot(*snapshot_);
        song_ = loop_->first;
    }
    uint64_t n = frames;
    if (loop_) {
        // Pieces end on the loop's start (for its snapshot) and its end (to jump).
        if (song_ < loop_->first) {
            n = std::min(n, loop_->first - song_);
        } else if (song_ < loop_->second) {
            n = std::min(n, loop_->second - song_);
        }
    }
    const auto count = static_cast<uint32_t>(n);
    // Channel peaks are zeroed so that they describe this piece alone.
    std::fill(std::begin(mixMeters.channelPeak), std::end(mixMeters.channelPeak), 0.0f);
    RenderCallback(nullptr, destination, count);
    levels->masterPeak = addTotals(destination, count, totals_, *loudness_);
    // One entry per engine channel plus one more; the last holds the total voice count.
    uint32_t counts[kEngineChannels + 1];
    engineVoiceCounts(counts);
    levels->voices = counts[kEngineChannels];
    std::copy(std::begin(mixMeters.channelPeak), std::end(mixMeters.channelPeak),
              levels->channelPeak);
    song_ += count;
    // Live playback can also capture the loop snapshot when it reaches the loop's start before any
    // silent run does.
    if (loop_ && song_ == loop_->first && !snapshotValid_) {
        SavePlayerSnapshot(*snapshot_);
        snapshotValid_ = true;
    }
    return count;
}

void PlaySession::appendSlice(const Slice& slice) {
    // Adjacent silent slices at the same song frame, contiguous in the stream, merge into one, so
    // a long pause or seek does not fill the ring with one slice per callback. Sound slices never
    // merge, since each carries its own levels.
    if (!slices_->empty()) {
        Slice& last = slices_->back();
        if (!slice.sound && !last.sound && last.song == slice.song &&
            last.stream + last.frames == slice.stream) {
            last.frames += slice.frames;
            return;
        }
    }
    slices_->pushBack(slice);
}

void PlaySession::Supply(float* destination, uint32_t frames) {
    while (frames > 0) {
        uint32_t n = 0;
        // Three sources, in order: silence whenever the session is not playing, audio taken back
        // at a pause and replayed from history_, and otherwise freshly rendered pieces. stream_
        // counts every frame handed to the device.
        if (mode_ != Mode::playing) {
            n = frames;
            std::fill(destination, destination + 2 * static_cast<size_t>(n), 0.0f);
            appendSlice({stream_, n, false, 0, shownAt_, {}});
        } else if (!replay_->empty()) {
            Slice& again = replay_->front();
            n = std::min(frames, again.frames);
            for (uint32_t i = 0; i < n; ++i) {
                // The replayed frames are read from the history ring by their render index modulo
                // kHistoryFrames.
                const size_t from = 2 * ((again.render + i) % kHistoryFrames);
                destination[2 * i] = history_[from];
                destination[2 * i + 1] = history_[from + 1];
            }
            Slice heard = again;
            heard.stream = stream_;
            heard.frames = n;
            appendSlice(heard);
            // The front replay slice advances by what was played and is dropped once it is empty.
            again.render += n;
            again.song += n;
            again.frames -= n;
            if (again.frames == 0) {
                ++replay_->head;
            }
        } else {
            Levels levels;
            n = renderPiece(destination, std::min(frames, kPieceFrames), &levels);
            // A loop's jump happens before the piece: its first frame is song_ - n.
            const uint64_t from = song_ - n;
            for (uint32_t i = 0; i < n; ++i) {
                const size_t to = 2 * ((render_ + i) % kHistoryFrames);
                history_[to] = destination[2 * i];
                history_[to + 1] = destination[2 * i + 1];
            }
            // render_ is the frame's place in history_, which is what a later replay reads back.
            appendSlice({stream_, n, true, render_, from, levels});
            render_ += n;
        }
        destination += 2 * static_cast<size_t>(n);
        frames -= n;
        stream_ += n;
    }
}

// Under the output's lock: takes back the queued audio and the slices that
// described it, keeping the song audio among them for replay when asked.
void PlaySession::takeBack(bool keepForReplay) {
    // port_.discard returns how many queued frames it dropped. The newest slices are trimmed back
    // by that many. Sound parts go to the front of the replay ring, newest first, so replay runs
    // in order. Example: a last slice of 1000 frames at song 5000 with 300 frames left over gives
    // a replay slice at song 5700 of 300 frames.
    uint64_t left = port_.discard(kKeepQueuedFrames);
    stream_ -= static_cast<int64_t>(left);
    while (left > 0 && !slices_->empty()) {
        Slice& last = slices_->back();
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, last.frames));
        if (keepForReplay && last.sound) {
            Slice again = last;
            again.render = last.render + last.frames - n;
            again.song = last.song + last.frames - n;
            again.frames = n;
            replay_->pushFront(again);
        }
        last.frames -= n;
        left -= n;
        if (last.frames == 0) {
            --slices_->tail;
        }
    }
}

// Under the lock, right after a take-back: the song frame that would have come next.
uint64_t PlaySession::cutFrame() {
    if (mode_ == Mode::paused || slices_->empty()) {
        // While paused or with nothing queued, the next frame is the first one waiting for replay,
        // or else the frame on show.
        return replay_->empty() ? shownAt_ : replay_->front().song;
    }
    const Slice& last = slices_->back();
    return last.sound ? last.song + last.frames : last.song;
}

bool PlaySession::load(std::vector<uint8_t> image, std::optional<uint64_t> at,
                       const KeepGoing& keepGoing) {
    uint64_t target = 0;
    {
        std::lock_guard<OutputMutex> guard(OutputLock());
        takeBack(false);
        target = at ? *at : cutFrame();
        // resumeMode_ keeps the mode from before the first of several seeks in a row, never
        // "seeking" itself.
        if (mode_ != Mode::seeking) {
            resumeMode_ = mode_;
        }
        mode_ = Mode::seeking;
        shownAt_ = target;
        // The new song makes the replay audio, the render ahead and the loop snapshot stale.
        replay_->clear();
        scoutValid_ = false;
        snapshotValid_ = false;
    }
    // With the mode set to seeking, the feeder supplies only silence, and this thread may replace
    // the player's state.
    port_.wake();
    // The feeder now supplies silence and leaves the player alone.
    std::vector<uint8_t> old = std::exchange(image_, std::move(image));
    const SongData song = DecodeSongImage(image_.data(), image_.size()).song;
    length_ = SongFrames(song);
    channels_ = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        // channels_ marks each channel that has notes, for the status line.
        channels_ |= static_cast<uint16_t>(!song.channels[ch].notes.empty() << ch);
    }
    startSong();
    if (old.empty()) {
        checkpoints_->clear();
    } else {
        // The old song's checkpoints that the new one shares go over to it; a
        // channel whose patch changed before it sounded takes a fresh strip.
        const SongChange change(old.data(), image_.data());
        // A checkpoint survives only if SongChange carries it over and its state moves to the new
        // song. Channels flagged in fresh take their strips from origin_, which startSong has just
        // set to the new song's start.
        checkpoints_->keepIf([&](Checkpoint& c) {
            uint16_t fresh = 0;
            if (!change.carriesOver(*c.state, fresh) || !MovePlayerSnapshotToSong(*c.state)) {
                return false;
            }
            SynthEngine& to = c.state->engine;
            const SynthEngine& start = origin_->engine;
            for (int ch = 0; ch < kEngineChannels; ++ch) {
                if ((fresh >> ch & 1) != 0) {
                    to.channels[ch] = start.channels[ch];
                    std::copy(std::begin(start.channelParams[ch]), std::end(start.channelParams[ch]),
                              std::begin(to.channelParams[ch]));
                    to.channelCache[ch] = start.channelCache[ch];
                    to.channelInputs[ch] = start.channelInputs[ch];
                }
            }
            return true;
        });
    }
    return seek(target, keepGoing);
}

bool PlaySession::seek(uint64_t target, const KeepGoing& keepGoing) {
    {
        std::lock_guard<OutputMutex> guard(OutputLock());
        if (mode_ != Mode::seeking) {
            resumeMode_ = mode_;
        }
        mode_ = Mode::seeking;
        shownAt_ = target;
        seekTarget_ = target;
        replay_->clear();
        // The queued audio is discarded and not replayed, since playback resumes somewhere else.
        takeBack(false);
    }
    port_.wake();
    if (songDirectory.patchBank != origin_->patchBank) {
        startSong(); // the player was given another song meanwhile (an offline render)
    }
    SilentRun run;
    startRun(run, target);
    lastStart_ = run.frame;

    // No deadline: only keepGoing can stop a seek short, and then it returns false before the
    // state is handed over.
    if (!renderTo(run, target, keepGoing, std::chrono::steady_clock::time_point::max())) {
        return false;
    }
    {
        std::lock_guard<OutputMutex> guard(OutputLock());
        song_ = run.frame;
        totals_ = run.totals;
        loudnessBefore_ = std::move(run.before);
        loudness_ = std::move(run.since);
        // History indices start again at 0; the replay ring was cleared above, so no old index is
        // read.
        render_ = 0;
        mode_ = resumeMode_;
        // The silence queued during the render is dropped so the new audio starts soon. landedAt_
        // marks the stream frame where it begins, and position() reports the target until the
        // device plays past it.
        takeBack(false); // the silence queued meanwhile
        landedAt_ = stream_;
    }
    port_.wake();
    return true;
}

bool PlaySession::scoutAhead(std::chrono::microseconds budget) {
    const uint16_t silenced = mixSilencedChannels();
    const uint64_t stride = checkpointStride();
    uint64_t next = stride;
    // next is the first stride multiple without a checkpoint under the channels silenced now. With
    // checkpoints at 5 s and 10 s and a 5 s stride, next is 15 s.
    while (next <= end() && checkpoints_->has(next, silenced)) {
        next += stride;
    }
    if (next > end()) {
        return false;
    }
    // The lock is held for the whole turn, which blocks the feeder; the budget bounds how long.
    std::lock_guard<OutputMutex> guard(OutputLock());
    if (mode_ == Mode::seeking || image_.empty() || songDirectory.patchBank != origin_->patchBank) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + budget;
    SavePlayerSnapshot(*liveState_);
    // The scout starts over when it is invalid, when it has already reached next, or when a
    // checkpoint later than its frame exists, since restoring that is faster. Otherwise it carries
    // on from its own saved state.
    if (!scoutValid_ || scout_.frame >= next ||
        (checkpoints_->atOrBefore(next, silenced) != nullptr &&
         checkpoints_->atOrBefore(next, silenced)->frame > scout_.frame)) {
        startRun(scout_, next);
    } else {
        RestorePlayerSnapshot(*scoutState_);
    }
    // This may stop short at the deadline. scout_ keeps its frame, and scoutState_ its state, for
    // the next turn.
    renderTo(scout_, next, nullptr, deadline);
    SavePlayerSnapshot(*scoutState_);
    scoutValid_ = true;
    // The live state goes back in place, so playback goes on as if the turn had not happened.
    RestorePlayerSnapshot(*liveState_);
    return true;
}

void PlaySession::togglePause() {
    {
        std::lock_guard<OutputMutex> guard(OutputLock());
        switch (mode_) {
        case Mode::playing:
            mode_ = Mode::paused;
            // Audio taken back from the device is kept for replay, so a resume plays exactly what
            // was not heard. shownAt_ becomes the first frame not heard.
            takeBack(true);
            shownAt_ = replay_->empty() ? song_ : replay_->front().song;
            break;
        case Mode::paused:
            mode_ = Mode::playing;
            takeBack(false); // the silence queued while paused
            landedAt_ = stream_;
            // With landedAt_ set here, position() holds at the paused frame until the device
            // reaches the resumed audio.
            seekTarget_ = shownAt_;
            break;
        case Mode::seeking:
            // During a seek, this only flips what the seek will resume into.
            resumeMode_ = resumeMode_ == Mode::paused ? Mode::playing : Mode::paused;
            break;
        }
    }
    port_.wake();
}

bool PlaySession::paused() const {
    return mode_ == Mode::paused || (mode_ == Mode::seeking && resumeMode_ == Mode::paused);
}

void PlaySession::setLoop(uint64_t start, uint64_t end) {
    std::lock_guard<OutputMutex> guard(OutputLock());
    loop_ = std::make_pair(start, end);
    // The loop snapshot must be taken again, by whichever run next passes the new start.
    snapshotValid_ = false;
}

// The render ahead was under the old silenced channels: it starts again.
void PlaySession::toggleMute(int channel) {
    std::lock_guard<OutputMutex> guard(OutputLock());
    muted_ ^= static_cast<uint16_t>(1u << channel);
    mixSetSilencedChannels(SilencedChannels(muted_, soloed_));
    // The render ahead used the old silencing, so its state can no longer continue.
    scoutValid_ = false;
}

void PlaySession::toggleSolo(int channel) {
    std::lock_guard<OutputMutex> guard(OutputLock());
    soloed_ ^= static_cast<uint16_t>(1u << channel);
    mixSetSilencedChannels(SilencedChannels(muted_, soloed_));
    scoutValid_ = false;
}

// The stream frame at the device's play cursor. The device counts bytes in 32 bits;
// the difference from what was supplied is small, so it survives the wrap.
int64_t PlaySession::playedFrame() {
    const int32_t bytes = port_.playedBytes != nullptr ? port_.playedBytes() : 0;
    std::lock_guard<OutputMutex> guard(OutputLock());
    // Four bytes per stream frame. The difference is taken in 32 bits and read as signed, so a
    // wrap cancels out: a stream of 100 bytes after a wrap, against a device count of 4294967196,
    // gives 200 bytes, that is 50 frames behind.
    const auto behind = static_cast<int32_t>(static_cast<uint32_t>(stream_ * 4) -
                                             static_cast<uint32_t>(bytes));
    return stream_ - behind / 4;
}

uint64_t PlaySession::position() {
    const int64_t played = playedFrame();
    std::lock_guard<OutputMutex> guard(OutputLock());
    // Before the device has played past landedAt_, it is still playing audio from before the
    // landing, so the target is shown.
    if (mode_ == Mode::seeking || played < landedAt_) {
        return seekTarget_;
    }
    if (mode_ == Mode::paused) {
        return shownAt_;
    }
    // Finds the slice that holds the played frame; a silent slice reports the song frame it stands
    // at.
    for (uint64_t i = slices_->head; i < slices_->tail; ++i) {
        const Slice& s = slices_->at(i);
        if (played < s.stream + s.frames) {
            return s.sound && played >= s.stream ? s.song + static_cast<uint64_t>(played - s.stream)
                                                 : s.song;
        }
    }
    return slices_->empty() ? shownAt_ : slices_->back().song + slices_->back().frames;
}

StatusInfo PlaySession::status() {
    const uint64_t at = position();
    const int64_t played = playedFrame();
    StatusInfo info;
    info.position = at;
    info.length = length_;
    info.channels = channels_;
    info.muted = muted_;
    info.soloed = soloed_;
    std::lock_guard<OutputMutex> guard(OutputLock());
    info.state = mode_ == Mode::seeking  ? StatusInfo::State::seeking
                 : mode_ == Mode::paused ? StatusInfo::State::paused
                                         : StatusInfo::State::playing;
    info.loop = loop_;
    // The levels of what was heard since the last look; the slices heard are done.
    while (!slices_->empty()) {
        Slice& s = slices_->front();
        if (s.stream >= played) {
            break;
        }
        if (s.sound) {
            info.voices = s.levels.voices;
            info.masterLevel = std::max(info.masterLevel, s.levels.masterPeak);
            for (int ch = 0; ch < 16; ++ch) {
                info.channelPeak[ch] = std::max(info.channelPeak[ch], s.levels.channelPeak[ch]);
            }
        }
        if (s.stream + s.frames > played) {
            break; // still playing: keep it for the position
        }
        ++slices_->head;
    }
    info.masterPeak = totals_.peak;
    info.clamped = totals_.clamped;
    std::vector<ebur128_state*> stretches;
    for (const auto& stretch : loudnessBefore_) {
        stretches.push_back(stretch->state);
    }
    stretches.push_back(loudness_->state);
    double loudness = -HUGE_VAL;
    // The total loudness is computed only when every stretch has a meter state; otherwise
    // info.loudness keeps its default.
    if (std::find(stretches.begin(), stretches.end(), nullptr) == stretches.end() &&
        ebur128_loudness_global_multiple(stretches.data(), stretches.size(), &loudness) ==
            EBUR128_SUCCESS) {
        info.loudness = loudness;
    }
    return info;
}

} // namespace minnow::tool

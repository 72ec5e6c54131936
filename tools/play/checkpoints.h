// Snapshots of the whole playing state (PlayerSnapshot, about 2.5 MB each) at
// whole multiples of an interval of song frames, so that a jump restores the
// nearest one at or before its target and renders only the rest. Each is taken
// with the channels silenced at that time, which change what the effects hold, and
// is found only under the same ones. The store keeps to a budget of bytes: once
// full, a new checkpoint takes the place of the one whose loss leaves the shortest
// gap, the earlier one among equals, and first of all one taken with other
// channels silenced. Made and used on the control thread only: the snapshots are
// allocated there, never on the audio path.
#pragma once

#include "player/snapshot.h"

#include <cstddef>
#include <ebur128.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>



namespace minnow::tool {

// A loudness meter's state over a stretch of song, which ebur128 can combine with
// others into the loudness of all of them.
struct LoudnessStretch {
    ebur128_state* state = nullptr;
    LoudnessStretch();
    ~LoudnessStretch();
    LoudnessStretch(const LoudnessStretch&) = delete;
    LoudnessStretch& operator=(const LoudnessStretch&) = delete;
};

// What the status line totals from the song's start, carried with each checkpoint.
struct RenderTotals {
    float peak = 0.0f;
    uint64_t clamped = 0;
};

struct Checkpoint {
    uint64_t frame = 0;
    uint64_t from = 0; // where its loudness stretches begin
    uint16_t silenced = 0;
    RenderTotals totals;
    // The loudness of the song from `from` (an earlier checkpoint under the same
    // channels, or the start) up to this one, in stretches.
    std::vector<std::shared_ptr<LoudnessStretch>> loudness;
    std::unique_ptr<PlayerSnapshot> state;
};

class Checkpoints {
  public:
    static constexpr uint64_t kDefaultInterval = 5 * 44100;
    static constexpr size_t kDefaultBudget = 64u << 20;

    explicit Checkpoints(uint64_t interval = kDefaultInterval, size_t budget = kDefaultBudget);

    uint64_t interval() const { return interval_; }
    // The most checkpoints the budget holds, and the bytes they take now.
    size_t capacity() const { return capacity_; }
    size_t bytes() const { return entries_.size() * sizeof(PlayerSnapshot); }
    size_t count() const { return entries_.size(); }

    // The latest checkpoint at or before `frame` under `silenced`, or nullptr.
    const Checkpoint* atOrBefore(uint64_t frame, uint16_t silenced) const;
    bool has(uint64_t frame, uint16_t silenced) const;

    // Snapshots the playing state as at `frame`, with its totals and the loudness of
    // [from, frame).
    void save(uint64_t frame, uint64_t from, uint16_t silenced, const RenderTotals& totals,
              std::shared_ptr<LoudnessStretch> loudness);

    // The loudness stretches from the song's start to checkpoint `last`; empty when
    // one is missing.
    std::vector<std::shared_ptr<LoudnessStretch>> loudnessUpTo(const Checkpoint& last) const;

    // Keeps the checkpoints for which `keep` returns true (and may change them).
    void keepIf(const std::function<bool(Checkpoint&)>& keep);
    void clear() { entries_.clear(); }

  private:
    std::unique_ptr<PlayerSnapshot> makeRoom(uint16_t silenced);

    uint64_t interval_;
    size_t capacity_;
    std::vector<Checkpoint> entries_; // by frame, then silenced channels
};

} // namespace minnow::tool

// The checkpoint store.
#include "tools/play/checkpoints.h"

#include <algorithm>
#include <ebur128.h>

namespace minnow::tool {

// Holds one libebur128 meter for stereo audio at 44100 Hz in integrated-loudness mode; the
// destructor frees it.
LoudnessStretch::LoudnessStretch()
    // The histogram keeps the meter from allocating as it measures, on the feeder.
    : state(ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM)) {}

LoudnessStretch::~LoudnessStretch() { ebur128_destroy(&state); }

// The budget is measured in whole snapshots and never drops below one, so a budget of 10 MB with 4
// MB snapshots keeps 2 checkpoints, and a 1 MB budget still keeps 1.
Checkpoints::Checkpoints(uint64_t interval, size_t budget)
    : interval_(interval), capacity_(std::max<size_t>(1, budget / sizeof(PlayerSnapshot))) {}

// Entries are sorted by frame, then by silenced mask, so the scan stops at the first later frame
// and returns the last match of that mask, or nullptr.
const Checkpoint* Checkpoints::atOrBefore(uint64_t frame, uint16_t silenced) const {
    const Checkpoint* found = nullptr;
    for (const Checkpoint& c : entries_) {
        if (c.frame > frame) {
            break;
        }
        if (c.silenced == silenced) {
            found = &c;
        }
    }
    return found;
}

bool Checkpoints::has(uint64_t frame, uint16_t silenced) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Checkpoint& c) {
        return c.frame == frame && c.silenced == silenced;
    });
}

void Checkpoints::save(uint64_t frame, uint64_t from, uint16_t silenced, const RenderTotals& totals,
                       std::shared_ptr<LoudnessStretch> loudness) {
    Checkpoint entry;
    // When full, the evicted checkpoint's snapshot memory is reused instead of allocating another.
    if (entries_.size() >= capacity_) {
        entry.state = makeRoom(silenced);
    }
    if (!entry.state) {
        entry.state = std::make_unique<PlayerSnapshot>();
    }
    SavePlayerSnapshot(*entry.state);
    entry.frame = frame;
    entry.from = from;
    entry.silenced = silenced;
    entry.totals = totals;
    entry.loudness.push_back(std::move(loudness));
    // Keeps the order by frame, then mask, that atOrBefore and makeRoom rely on.
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), entry,
                                     [](const Checkpoint& a, const Checkpoint& b) {
                                         return a.frame < b.frame ||
                                                (a.frame == b.frame && a.silenced < b.silenced);
                                     });
    entries_.insert(at, std::move(entry));
}

// Removes one checkpoint and hands back its snapshot's memory. Its loudness goes
// to the next checkpoint under the same channels, which then reaches back as far.
std::unique_ptr<PlayerSnapshot> Checkpoints::makeRoom(uint16_t silenced) {
    // A checkpoint of another silenced mask goes first.
    size_t victim = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].silenced != silenced) {
            victim = i;
            break;
        }
    }
    if (victim == entries_.size()) {
        // The one whose loss leaves the shortest gap; the last is kept, since the
        // render goes on from it.
        uint64_t shortest = UINT64_MAX;
        for (size_t i = 0; i + 1 < entries_.size(); ++i) {
            // The gap spans the neighbours on either side, the first counting from frame 0: with
            // frames 0, 100, 150 and 400, the gaps are 100, 150 and 300, so frame 0 goes.
            const uint64_t gap = entries_[i + 1].frame - (i > 0 ? entries_[i - 1].frame : 0);
            if (gap < shortest) {
                shortest = gap;
                victim = i;
            }
        }
    }
    // Reached when the only entry is of this mask; that entry itself goes.
    if (victim == entries_.size()) {
        victim = 0;
    }
    Checkpoint gone = std::move(entries_[victim]);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(victim));
    // The next later checkpoint of the same mask takes over the lost stretches and start, so
    // loudnessUpTo's chain from it stays unbroken.
    for (Checkpoint& c : entries_) {
        if (c.silenced == gone.silenced && c.frame > gone.frame) {
            c.loudness.insert(c.loudness.begin(), gone.loudness.begin(), gone.loudness.end());
            c.from = gone.from;
            break;
        }
    }
    return std::move(gone.state);
}

// Follows `from` back to a checkpoint at the same frame and mask until `from` is 0, prepending
// stretches so the chain runs oldest first.
std::vector<std::shared_ptr<LoudnessStretch>> Checkpoints::loudnessUpTo(const Checkpoint& last) const {
    std::vector<std::shared_ptr<LoudnessStretch>> chain;
    const Checkpoint* at = &last;
    for (;;) {
        chain.insert(chain.begin(), at->loudness.begin(), at->loudness.end());
        if (at->from == 0) {
            return chain;
        }
        const Checkpoint* before = nullptr;
        for (const Checkpoint& c : entries_) {
            if (c.frame == at->from && c.silenced == at->silenced) {
                before = &c;
            }
        }
        if (before == nullptr) {
            return {}; // a stretch is missing
        }
        at = before;
    }
}

void Checkpoints::keepIf(const std::function<bool(Checkpoint&)>& keep) {
    // Checkpoints for which `keep` returns false are removed; `keep` may change the ones it keeps.
    std::erase_if(entries_, [&](Checkpoint& c) { return !keep(c); });
}

} // namespace minnow::tool

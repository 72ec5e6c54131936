// Saving and restoring the playing state.
#include "player/snapshot.h"

#include <cstring>
#include <type_traits>

#include "player/player.h"

namespace minnow {

static_assert(std::is_trivially_copyable_v<SynthEngine> &&
                  std::is_trivially_copyable_v<BlockBuffers> &&
                  std::is_trivially_copyable_v<DelayMemory>,
              "the synthesizer's state is copied as bytes");

void SavePlayerSnapshot(PlayerSnapshot& s) {
    std::memcpy(static_cast<void*>(&s.engine), &engine, sizeof engine);
    std::memcpy(static_cast<void*>(&s.buffers), &buffers, sizeof buffers);
    std::memcpy(static_cast<void*>(&s.delays), &delayMemory, sizeof delayMemory);
    s.currentTick = sequencer.currentTick;
    s.nextTick = sequencer.nextTick;
    s.tempo = sequencer.tempo;
    s.tempoFactor = sequencer.tempoFactor;
    for (int ch = 0; ch < kChannels; ++ch) {
        s.channels[ch] = sequencer.channels[ch];
    }
    s.playing = sequencer.playing.load(std::memory_order_relaxed);
    s.muted = player.muted.load(std::memory_order_relaxed);
    s.framesToNextEvent = player.framesToNextEvent;
    s.remainder = player.remainder;
}

void RestorePlayerSnapshot(const PlayerSnapshot& s) {
    std::memcpy(static_cast<void*>(&engine), &s.engine, sizeof engine);
    std::memcpy(static_cast<void*>(&buffers), &s.buffers, sizeof buffers);
    std::memcpy(static_cast<void*>(&delayMemory), &s.delays, sizeof delayMemory);
    sequencer.currentTick = s.currentTick;
    sequencer.nextTick = s.nextTick;
    sequencer.tempo = s.tempo;
    sequencer.tempoFactor = s.tempoFactor;
    for (int ch = 0; ch < kChannels; ++ch) {
        sequencer.channels[ch] = s.channels[ch];
    }
    player.framesToNextEvent = s.framesToNextEvent;
    player.remainder = s.remainder;
    player.muted.store(s.muted, std::memory_order_release);
    sequencer.playing.store(s.playing, std::memory_order_release);
}

} // namespace minnow

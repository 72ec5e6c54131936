// Render pump and transport.
#include "player/player.h"

#include <algorithm>

#include "audio/audio_output.h"
#include "player/sequencer.h"
#include "synth/synth.h"

namespace minnow {

PlayerState player;

namespace {

void writeSilence(float* destination, uint32_t frames) {
    std::fill(destination, destination + 2 * static_cast<size_t>(frames), 0.0f);
}

// Frames from the current tick to the next one under the current tempo, with the
// fractional frames carried so that audio time never drifts from song time.
uint32_t framesToNextTick() {
    const uint32_t ticks = sequencer.nextTick - sequencer.currentTick;
    const uint64_t product = static_cast<uint64_t>(ticks) * sequencer.tempoFactor;
    const uint32_t divisor = songDirectory.tickDivisor;
    uint32_t frames = static_cast<uint32_t>(product / divisor);
    player.remainder += static_cast<uint32_t>(product % divisor);
    if (player.remainder >= divisor) {
        player.remainder -= divisor;
        ++frames;
    }
    return frames;
}

} // namespace

void RenderCallback(void* /*context*/, float* destination, uint32_t frames) {
    // Acquire loads pair with the transport's release stores: once playing reads
    // set, the reset that preceded it is complete.
    if (!sequencer.playing.load(std::memory_order_acquire)) {
        if (player.muted.load(std::memory_order_acquire)) {
            writeSilence(destination, frames);
        } else {
            engineRender(destination, frames);
        }
        return;
    }
    if (player.muted.load(std::memory_order_acquire)) {
        writeSilence(destination, frames);
        return;
    }
    while (frames > 0) {
        const uint32_t n = std::min(frames, player.framesToNextEvent);
        if (n > 0) {
            engineRender(destination, n);
        }
        frames -= n;
        player.framesToNextEvent -= n;
        destination += 2 * static_cast<size_t>(n);
        if (player.framesToNextEvent == 0) {
            EmitDueEvents();
            if (sequencer.playing.load(std::memory_order_acquire)) {
                player.framesToNextEvent = framesToNextTick();
            } else {
                player.framesToNextEvent = kNoEvent;
            }
        }
    }
}

void PlayerInit(const uint8_t* songImage, void* window) {
    // The embedded image is known to be sound; tools validate files before this.
    ParseSongImage(songImage, songDirectory);
    ResetSequencer();
    player.framesToNextEvent = 0;
    sequencer.playing.store(false, std::memory_order_release);
    player.muted.store(true, std::memory_order_release);
    OpenAudioOutput(RenderCallback, nullptr, window);
    SetOutputVolume(1.0f);
}

void PlayerPlay() {
    // This order keeps the render pump out of the synthesizer while it resets.
    sequencer.playing.store(false, std::memory_order_release);
    player.muted.store(true, std::memory_order_release);
    ResetSequencer();
    player.framesToNextEvent = 0; // a song that played before starts at its first tick
    player.muted.store(false, std::memory_order_release);
    sequencer.playing.store(true, std::memory_order_release);
}

void PlayerStop() {
    sequencer.playing.store(false, std::memory_order_release);
    player.muted.store(true, std::memory_order_release);
}

void PlayerClose() { CloseAudioOutput(); }

} // namespace minnow

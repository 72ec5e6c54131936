// Render pump and transport.
#include "player/player.h"

#include <algorithm>

#include "audio/audio_output.h"
#include "player/sequencer.h"
#include "player/timing.h"
#include "synth/synth.h"

namespace minnow {

PlayerState player;

namespace {

void writeSilence(float* destination, uint32_t frames) {
    std::fill(destination, destination + 2 * static_cast<size_t>(frames), 0.0f);
}

// Frames from the current tick to the next one under the current tempo.
uint32_t framesToNextTick() {
    return FramesForTicks(sequencer.nextTick - sequencer.currentTick, sequencer.tempoFactor,
                          songDirectory.tickDivisor, player.remainder);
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

// The transport's work runs under the output's lock: a callback in progress ends
// before the work begins and the next one starts after it, so that the synthesizer
// is never reset while it renders, whatever order the transport is used in. The
// flags keep the order that alone already keeps a reset out of the render pump's
// way when nothing is rendering.
void PlayerInit(const uint8_t* songImage, void* window) {
    RunWithOutputLocked(
        [](void* image) {
            // The embedded image is known to be sound; tools validate files first.
            ParseSongImage(*static_cast<const uint8_t**>(image), songDirectory);
            ResetSequencer();
            player.framesToNextEvent = 0;
            sequencer.playing.store(false, std::memory_order_release);
            player.muted.store(true, std::memory_order_release);
        },
        &songImage);
    OpenAudioOutput(RenderCallback, nullptr, window);
    SetOutputVolume(1.0f);
}

void PlayerPlay() {
    RunWithOutputLocked(
        [](void*) {
            sequencer.playing.store(false, std::memory_order_release);
            player.muted.store(true, std::memory_order_release);
            ResetSequencer();
            player.framesToNextEvent = 0; // a song that played before starts at its first tick
            player.muted.store(false, std::memory_order_release);
            sequencer.playing.store(true, std::memory_order_release);
        },
        nullptr);
}

void PlayerStop() {
    RunWithOutputLocked(
        [](void*) {
            sequencer.playing.store(false, std::memory_order_release);
            player.muted.store(true, std::memory_order_release);
        },
        nullptr);
}

void PlayerClose() { CloseAudioOutput(); }

} // namespace minnow

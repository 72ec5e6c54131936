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
// fractional frames carried so that audio time never drifts from song time. The
// carry stays below the tick divisor, which may be above 2^31 (up to 4,294,960,000):
// it is compared with what a whole frame still lacks instead of being added to
// first, so that it never overflows its 32 bits.
uint32_t framesToNextTick() {
    const uint32_t ticks = sequencer.nextTick - sequencer.currentTick;
    const uint64_t product = static_cast<uint64_t>(ticks) * sequencer.tempoFactor;
    const uint32_t divisor = songDirectory.tickDivisor;
    auto frames = static_cast<uint32_t>(product / divisor);
    const auto fraction = static_cast<uint32_t>(product % divisor);
    const uint32_t lacking = divisor - player.remainder;
    if (fraction >= lacking) {
        player.remainder = fraction - lacking;
        ++frames;
    } else {
        player.remainder += fraction;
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

// A song that is not Nightglass, for the end-to-end tests of exported players: a
// short tune as a Standard MIDI File, and a patch file for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace minnow::testing {

// A short tune for channels 1 and 2, with a drum on channel 10, as a Standard MIDI
// File: 96 ticks per quarter note at 150 beats a minute, about three seconds.
inline std::string tuneMidi() {
    std::vector<uint8_t> track = {0, 0xFF, 0x51, 3, 0x06, 0x1A, 0x80, 0, 0xC1, 1};
    for (uint8_t i = 0; i < 8; ++i) {
        const auto pitch = static_cast<uint8_t>(60 + 2 * i);
        const auto low = static_cast<uint8_t>(48 + i % 3);
        track.insert(track.end(), {static_cast<uint8_t>(i == 0 ? 0 : 40), 0x90, pitch, 100, 0, 0x91,
                                   low, 70, 0, 0x99, 38, 90, 60, 0x80, pitch, 0, 0, 0x81, low, 0,
                                   0, 0x89, 38, 0});
    }
    track.insert(track.end(), {0, 0xFF, 0x2F, 0});
    const auto size = static_cast<uint32_t>(track.size());
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
                                 static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                 static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    file.insert(file.end(), track.begin(), track.end());
    return {file.begin(), file.end()};
}

// Two patches whose noise and random modulation make the seeds matter.
inline const char* const kTunePatches = R"([globals]
reverb = { time = 70, inputGain = 60 }

[[patch]]
polyphony = 8
osc1 = { mode = "TriSaw" }
osc2 = { mode = "Noise", volume = 30 }
filter1 = { mode = "LowPass", cutoff = 80, resonance = 30 }
lfo1 = { waveform = "Random" }
env1 = { attack = 2, decay = 40, sustain = 90, release = 50 }
modulation = [{ source = "lfo1", amount = 90, destination = "filter1.cutoff" }]

[[patch]]
osc1 = { mode = "Pulse", color = 40 }
env1 = { decay = 60, sustain = 60, release = 40 }
)";

} // namespace minnow::testing

// Helpers shared by the sequencer and render pump tests: load a song into the
// player, and read the event buffers the fake synthesizer recorded back into
// messages.
#pragma once

#include <cstdint>
#include <vector>

#include "format/song_writer.h"
#include "player/player.h"
#include "player/sequencer.h"
#include "tests/player/fake_synth.h"

namespace minnow::testing {

struct Message {
    uint64_t frame; // frames rendered before the buffer that carried it
    uint8_t status;
    uint8_t data[2];
    int length;

    bool operator==(const Message&) const = default;
};

inline int dataBytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// Decodes every recorded event buffer, resolving running status within a buffer.
inline std::vector<Message> recordedMessages() {
    std::vector<Message> messages;
    for (const SynthCall& call : fake.eventCalls()) {
        uint8_t status = 0;
        size_t i = 0;
        while (call.bytes[i] != 0xFD) {
            if (call.bytes[i] & 0x80) {
                status = call.bytes[i++];
            }
            Message m{call.frame, status, {0, 0}, dataBytes(status)};
            for (int k = 0; k < m.length; ++k) {
                m.data[k] = call.bytes[i++];
            }
            messages.push_back(m);
        }
    }
    return messages;
}

// Keeps the image alive for the player, which reads it in place.
struct LoadedSong {
    std::vector<uint8_t> image;

    explicit LoadedSong(const SongData& song, bool play = true) : image(WriteSongImage(song)) {
        fake.clear();
        PlayerInit(image.data(), nullptr);
        if (play) {
            fake.clear();
            PlayerPlay();
        }
    }
};

inline std::vector<float> render(uint32_t frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames), -99.0f);
    RenderCallback(nullptr, out.data(), frames);
    return out;
}

} // namespace minnow::testing

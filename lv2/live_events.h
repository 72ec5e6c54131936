// The engine events of one frame, gathered from the MIDI messages that fall on it
// and handed to the engine in the order the player hands a song's events of one
// tick: channel by channel, each channel's program change, then its controllers
// by number, its pitch bend and its notes; a list with several events on the tick
// gives its second event in a second round after every channel's first, and so
// on. Whatever order the messages came in, the engine then sees what a rendered
// song of the same messages makes it see. Fixed capacity (far above what a MIDI
// cable carries in one frame; the excess is dropped); allocates nothing.
#pragma once

#include "tools/compose/engine_events.h"

#include <array>
#include <cstdint>

namespace minnow::lv2 {

class FrameEvents final : public tool::EngineEventSink {
  public:
    static constexpr int kCapacity = 2048;

    // On the General MIDI bank a controller set twice on one tick keeps only the
    // later value, in the earlier one's place, as songs built on it do.
    void setReplaceRepeats(bool replace) { replaceRepeats_ = replace; }

    // Programs are already the engine's (slots).
    void note(int channel, uint8_t key, uint8_t velocity) override;
    void program(int channel, uint8_t program) override;
    void controller(int channel, uint8_t number, uint8_t value) override;
    void pitchBend(int channel, uint8_t first, uint8_t second) override;


    // Hands the gathered events to the engine (ProcessEvents) and forgets them.
    void flush();
    void clear() { count_ = 0; }

  private:
    // The player's lists of a channel, in the order it visits them.
    enum List : uint8_t { kProgram = 0, kFirstController = 1, kPitchBend = 8, kNotes = 9 };

    struct Event {
        uint8_t status;
        uint8_t first;
        uint8_t second;
        uint8_t list;
        uint16_t round; // events of its list before it on this frame; notes: 0
    };

    void add(uint8_t status, uint8_t first, uint8_t second, uint8_t list);

    std::array<Event, kCapacity> events_{};
    std::array<uint16_t, kCapacity> order_{};
    std::array<uint8_t, 3 * kCapacity + 1> buffer_{};
    int count_ = 0;
    bool replaceRepeats_ = false;
};

} // namespace minnow::lv2

// MIDI channel messages to engine events on a patch file's bank.
#include "tools/compose/engine_events.h"

#include "format/song_image.h"

namespace minnow::tool {

MessageFate PatchBankEvents(uint8_t status, uint8_t first, uint8_t second, EngineEventSink& out) {
    // The low nibble is the channel and the high nibble the message kind: status 0x93 gives kind
    // 9, a note-on, on channel 3.
    const int channel = status & 0x0F;
    switch (status >> 4) {
    case 0x8:
        // A note-off's release velocity is dropped, because velocity 0 is how the sink ends a
        // note.
        out.note(channel, first, 0);
        return MessageFate::Carried;
    case 0x9:
        out.note(channel, first, second);
        return MessageFate::Carried;
    case 0xB:
        if (first >= 1 && first <= kControllerLists) {
            out.controller(channel, first, second);
            return MessageFate::Carried;
        }
        // Controller 0 and numbers above kControllerLists produce no event.
        return MessageFate::Controller;
    case 0xC:
        out.program(channel, first);
        return MessageFate::Carried;
    case 0xE:
        out.pitchBend(channel, first, second);
        return MessageFate::Carried;
    case 0xA:
        return MessageFate::KeyPressure;
    case 0xD:
        return MessageFate::ChannelPressure;
    // Reached by kSystemMessage events, whose high nibble is 0xF.
    default:
        return MessageFate::SystemMessage;
    }
}

} // namespace minnow::tool

// Keys from the bytes a terminal delivers: ordinary characters, a lone Escape, and
// the escape sequences of the arrow, Home, End, Page Up and Page Down keys, told apart from the
// sequences of other keys (function keys, Alt with a key), which are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minnow {

enum class KeyCode : uint8_t {
    character, // `byte` holds it: a printable character or a control byte
    escape,    // a lone press of the Escape key
    up,
    down,
    right,
    left,
    home,
    end,
    pageUp,
    pageDown,
};

struct Key {
    KeyCode code = KeyCode::character;
    uint8_t byte = 0;
    bool operator==(const Key&) const = default;
};

class KeyDecoder {
  public:
    // Takes the bytes read since the previous poll, possibly none, and stores the
    // keys they complete in `keys`, at most `capacity` of them (any more are
    // dropped); returns how many. A lone Escape is an Escape byte after which
    // nothing came until this poll: terminals send a key's whole sequence at once,
    // so a sequence never leaves its Escape byte waiting alone across a poll.
    size_t poll(const uint8_t* bytes, size_t count, Key* keys, size_t capacity);

  private:
    enum class State {
        ground,
        escape,      // an Escape byte, nothing after it yet
        controlSeq,  // inside ESC [ ... up to its final byte
        singleShift, // ESC O, one more byte to come
    };
    State state_ = State::ground;
    uint32_t firstParameter_ = 0; // of the control sequence
    bool pastFirstParameter_ = false;
};

} // namespace minnow

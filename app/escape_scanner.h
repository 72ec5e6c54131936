// Tells a lone press of the Escape key from the escape sequences that arrow,
// function and Alt-modified keys send, in the bytes a terminal delivers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/key_decoder.h"

namespace minnow {

class EscapeScanner {
  public:
    // Takes the bytes read since the previous poll, possibly none. Returns true when
    // a lone Escape has been recognised: an Escape byte after which nothing came
    // until this poll. Terminals send a key's whole sequence at once, so a sequence
    // never leaves its Escape byte waiting alone across a poll.
    bool poll(const uint8_t* bytes, size_t count);

  private:
    KeyDecoder decoder_;
};

} // namespace minnow

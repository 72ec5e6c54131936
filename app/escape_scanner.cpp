// Escape key recognition.
#include "app/escape_scanner.h"

namespace minnow {

namespace {
constexpr uint8_t kEscape = 0x1B;
} // namespace

bool EscapeScanner::poll(const uint8_t* bytes, size_t count) {
    if (count == 0) {
        if (state_ == State::escape) {
            state_ = State::ground;
            return true;
        }
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
        case State::ground:
            if (b == kEscape) {
                state_ = State::escape;
            }
            break;
        case State::escape:
            if (b == '[') {
                state_ = State::controlSeq;
            } else if (b == 'O') {
                state_ = State::singleShift;
            } else if (b == kEscape) {
                state_ = State::escape; // the first was a prefix (Alt) of this one
            } else {
                state_ = State::ground; // Alt with an ordinary key
            }
            break;
        case State::controlSeq:
            if (b >= 0x40 && b <= 0x7E) {
                state_ = State::ground; // the final byte
            } else if (b == kEscape) {
                state_ = State::escape; // a broken sequence, and a new start
            } else if (b < 0x20 || b > 0x7E) {
                state_ = State::ground;
            }
            break;
        case State::singleShift:
            state_ = b == kEscape ? State::escape : State::ground;
            break;
        }
    }
    return false;
}

} // namespace minnow

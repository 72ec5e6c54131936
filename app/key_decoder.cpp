// Key decoding.
#include "app/key_decoder.h"

namespace minnow {

namespace {

constexpr uint8_t kEscape = 0x1B;
// Caps the digit accumulation so a long run of digits cannot overflow: once the value reaches
// 1000, further digits are ignored, so it stays below 10000, and no such value matches a '~' case.
constexpr uint32_t kLargestParameter = 1000; // beyond any key's number

// The key a control sequence's final byte (with its first parameter) or a
// single-shift byte names; false for keys that are none of ours.
bool namedKey(uint8_t final, uint32_t parameter, KeyCode& code) {
    // Letters name keys on their own; '~' needs the parameter, e.g. ESC [ 5 ~ gives pageUp and ESC
    // [ 7 ~ gives home.
    switch (final) {
    case 'A': code = KeyCode::up; return true;
    case 'B': code = KeyCode::down; return true;
    case 'C': code = KeyCode::right; return true;
    case 'D': code = KeyCode::left; return true;
    case 'H': code = KeyCode::home; return true;
    case 'F': code = KeyCode::end; return true;
    case '~':
        if (parameter == 1 || parameter == 7) {
            code = KeyCode::home;
            return true;
        }
        if (parameter == 4 || parameter == 8) {
            code = KeyCode::end;
            return true;
        }
        if (parameter == 5 || parameter == 6) {
            code = parameter == 5 ? KeyCode::pageUp : KeyCode::pageDown;
            return true;
        }
        return false;
    default: return false;
    }
}

} // namespace

size_t KeyDecoder::poll(const uint8_t* bytes, size_t count, Key* keys, size_t capacity) {
    size_t found = 0;
    // Keys beyond `capacity` are dropped, but the state still advances, so a poll with capacity 0
    // only tracks where a sequence stands.
    auto emit = [&](KeyCode code, uint8_t byte) {
        if (found < capacity) {
            keys[found++] = Key{code, byte};
        }
    };
    // An empty poll is the only way a lone Escape is emitted; an ESC that ends a batch of bytes
    // just waits here.
    if (count == 0) {
        if (state_ == State::escape) {
            state_ = State::ground;
            emit(KeyCode::escape, kEscape);
        }
        return found;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        KeyCode code = KeyCode::character;
        switch (state_) {
        case State::ground:
            if (b == kEscape) {
                state_ = State::escape;
            } else {
                emit(KeyCode::character, b);
            }
            break;
        case State::escape:
            if (b == '[') {
                state_ = State::controlSeq;
                firstParameter_ = 0;
                pastFirstParameter_ = false;
            } else if (b == 'O') {
                state_ = State::singleShift;
            } else if (b == kEscape) {
                state_ = State::escape; // the first was a prefix (Alt) of this one
            } else {
                // Alt with a key: both bytes are swallowed and no key is emitted.
                state_ = State::ground; // Alt with an ordinary key
            }
            break;
        case State::controlSeq:
            // Example ESC [ 1 ; 5 A: '1' sets the parameter to 1, ';' ends it, '5' is skipped, and
            // 'A' emits up.
            if (b >= 0x40 && b <= 0x7E) {
                state_ = State::ground; // the final byte; modifiers are not told apart
                if (namedKey(b, firstParameter_, code)) {
                    emit(code, b);
                }
            } else if (b == kEscape) {
                state_ = State::escape; // a broken sequence, and a new start
            } else if (b < 0x20 || b > 0x7E) {
                state_ = State::ground;
            } else if (b >= '0' && b <= '9' && !pastFirstParameter_) {
                if (firstParameter_ < kLargestParameter) {
                    firstParameter_ = firstParameter_ * 10 + (b - '0');
                }
            } else {
                pastFirstParameter_ = true;
            }
            break;
        case State::singleShift:
            // ESC O A gives up; ESC O P matches no case and is skipped. Parameter 0 keeps '~' from
            // naming a key.
            state_ = b == kEscape ? State::escape : State::ground;
            if (b != kEscape && namedKey(b, 0, code)) {
                emit(code, b);
            }
            break;
        }
    }
    return found;
}

} // namespace minnow

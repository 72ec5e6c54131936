// Escape key recognition, on the key decoder.
#include "app/escape_scanner.h"

namespace minnow {

bool EscapeScanner::poll(const uint8_t* bytes, size_t count) {
    // The decoder completes a lone Escape only at a poll with no bytes; the keys
    // that bytes complete are of no interest here.
    Key escape;
    if (count == 0) {
        return decoder_.poll(bytes, 0, &escape, 1) > 0;
    }
    decoder_.poll(bytes, count, &escape, 0);
    return false;
}

} // namespace minnow

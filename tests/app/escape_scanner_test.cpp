// Lone Escape against the escape sequences of other keys, poll by poll.
#include "app/escape_scanner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace minnow {
namespace {

// One scenario, with its polls fed in order to a fresh scanner.
struct Case {
    const char* name;
    std::vector<std::string> polls; // the bytes each poll reads; "" for none
    int endsAt;                     // index of the poll that reports Escape; -1: none
};

TEST(EscapeScanner, TellsALoneEscapeFromKeySequences) {
    const Case cases[] = {
        {"lone Escape, seen at the next quiet poll", {"\x1b", ""}, 1},
        {"quiet polls before it", {"", "", "\x1b", "", ""}, 3},
        {"after ordinary keys", {"abc\x1b", ""}, 1},
        {"arrow up", {"\x1b[A", "", ""}, -1},
        {"arrows in a row", {"\x1b[A\x1b[B\x1b[C\x1b[D", ""}, -1},
        {"F1 (single shift)", {"\x1bOP", ""}, -1},
        {"F5", {"\x1b[15~", ""}, -1},
        {"ctrl-right with parameters", {"\x1b[1;5C", ""}, -1},
        {"alt-x", {"\x1bx", ""}, -1},
        {"a sequence split over two reads", {"\x1b[1", "5~", ""}, -1},
        {"an arrow, then Escape", {"\x1b[A\x1b", ""}, 1},
        {"Escape, then another key before the poll", {"\x1b", "q", ""}, -1},
        {"Escape pressed twice", {"\x1b\x1b", ""}, 1},
        {"alt-arrow sent as ESC ESC [ A", {"\x1b\x1b[A", ""}, -1},
        {"a broken sequence, then Escape", {"\x1b[12\x1b", ""}, 1},
        {"a sequence, then Escape in the next read", {"\x1b[B", "\x1b", ""}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scanner for each case, so bytes still pending from one case never carry into the
        // next.
        EscapeScanner scanner;
        int endedAt = -1;
        // Feeding stops at the first poll that reports Escape, so endedAt is the first such index
        // and later polls are never fed.
        for (size_t i = 0; i < c.polls.size() && endedAt < 0; ++i) {
            const std::string& bytes = c.polls[i];
            if (scanner.poll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
                endedAt = static_cast<int>(i);
            }
        }
        // For "\x1b[B", "\x1b", "", poll 0 takes in the whole arrow, the Escape from poll 1 waits,
        // and the quiet poll 2 reports it, giving 2.
        EXPECT_EQ(endedAt, c.endsAt);
    }
}

} // namespace
} // namespace minnow

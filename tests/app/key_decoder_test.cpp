// Keys from terminal bytes, poll by poll: characters, a lone Escape, arrows, Home,
// End and the page keys in the forms terminals send, and other keys' sequences skipped whole.
#include "app/key_decoder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace minnow {
namespace {

// A character key carries its own byte. A named key carries its sequence's final byte, so Home
// from ESC [ 1 ~ is {home, '~'} and Home from ESC [ H is {home, 'H'}.
Key ch(char c) { return Key{KeyCode::character, static_cast<uint8_t>(c)}; }
Key named(KeyCode code, char final) { return Key{code, static_cast<uint8_t>(final)}; }

TEST(KeyDecoder, DecodesCharactersArrowsHomeAndEndAndSkipsOtherSequences) {
    struct Case {
        const char* name;
        std::vector<std::string> polls; // the bytes each poll reads; "" for none
        std::vector<Key> keys;          // all keys of all polls, in order
    };
    // A lone Escape is expected as KeyCode::escape with the Escape byte 0x1B itself.
    const Key esc{KeyCode::escape, 0x1B};
    const Case cases[] = {
        {"characters", {"a1 A!", ""}, {ch('a'), ch('1'), ch(' '), ch('A'), ch('!')}},
        {"control bytes are characters too", {"\t\x7f"}, {ch('\t'), ch('\x7f')}},
        {"lone Escape at the next quiet poll", {"\x1b", ""}, {esc}},
        {"arrows, CSI form", {"\x1b[A\x1b[B\x1b[C\x1b[D", ""},
         {named(KeyCode::up, 'A'), named(KeyCode::down, 'B'), named(KeyCode::right, 'C'),
          named(KeyCode::left, 'D')}},
        {"arrows, application mode", {"\x1bOC\x1bOD"},
         {named(KeyCode::right, 'C'), named(KeyCode::left, 'D')}},
        {"shift- and ctrl-arrows", {"\x1b[1;2C\x1b[1;5D"},
         {named(KeyCode::right, 'C'), named(KeyCode::left, 'D')}},
        {"Home in its four forms", {"\x1b[H\x1bOH\x1b[1~\x1b[7~"},
         {named(KeyCode::home, 'H'), named(KeyCode::home, 'H'), named(KeyCode::home, '~'),
          named(KeyCode::home, '~')}},
        {"End", {"\x1b[F\x1b[4~\x1b[8~"},
         {named(KeyCode::end, 'F'), named(KeyCode::end, '~'), named(KeyCode::end, '~')}},
        {"F1, F5, Insert are skipped", {"\x1bOP\x1b[15~\x1b[2~x"}, {ch('x')}},
        {"Page Up, Page Down", {"\x1b[5~\x1b[6~"},
         {named(KeyCode::pageUp, '~'), named(KeyCode::pageDown, '~')}},
        {"Alt with a key is skipped", {"\x1bqz"}, {ch('z')}},
        {"a sequence split over two reads", {"\x1b[1", "~", ""}, {named(KeyCode::home, '~')}},
        {"Escape, then a key in the next read: Alt", {"\x1b", "q", ""}, {}},
        {"Escape twice", {"\x1b\x1b", ""}, {esc}},
        {"keys around a lone Escape", {"a\x1b", "", "b"}, {ch('a'), esc, ch('b')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder;
        // Keys from every poll are gathered in order, so a key that completes in a later poll
        // lands where it belongs. This covers a split sequence, or an Escape confirmed by a quiet
        // poll.
        std::vector<Key> keys;
        for (const std::string& bytes : c.polls) {
            // Room for 32 keys is more than any single poll here yields; the most is five, in "a1
            // A!".
            Key found[32];
            const size_t n = decoder.poll(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size(), found, 32);
            keys.insert(keys.end(), found, found + n);
        }
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(KeyDecoder, KeepsToTheCapacityItIsGiven) {
    KeyDecoder decoder;
    Key found[2];
    // Four characters arrive with room for only two. The poll must return 2 and put 'a' then 'b'
    // in order into the two slots it was given.
    const std::string bytes = "abcd";
    EXPECT_EQ(decoder.poll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), found, 2),
              2u);
    EXPECT_EQ(found[1], ch('b'));
}

} // namespace
} // namespace minnow

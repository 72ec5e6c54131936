// The play command's keys: the transport keys, the channel map for mute and solo,
// and Tab as the solo key for keyboards without the US shifted digits.
#include "tools/play/play_keys.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace minnow {
namespace {

using tool::PlayAction;
using tool::PlayCommand;

// Builds a plain character key whose byte is the character itself, so ch('\t') carries 9.
Key ch(char c) { return Key{KeyCode::character, static_cast<uint8_t>(c)}; }

TEST(PlayKeys, MapsEveryKeyToItsCommand) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        // A value-initialised PlayCommand, written {}, is what take() must return for a key that
        // does nothing, including Tab itself.
        std::vector<PlayCommand> commands; // one per key
    };
    // Within one case the keys share a PlayKeys, so a pending Tab carries over: Tab then '4' gives
    // solo 3, the next '4' is mute 3 again, and space after Tab still pauses while using the Tab
    // up, since the following '5' mutes.
    const Case cases[] = {
        {"transport",
         {ch(' '), Key{KeyCode::left, 'D'}, Key{KeyCode::right, 'C'}, Key{KeyCode::home, 'H'}},
         {{PlayAction::pause}, {PlayAction::back}, {PlayAction::forward}, {PlayAction::restart}}},
        {"long jumps",
         {Key{KeyCode::pageUp, '~'}, Key{KeyCode::pageDown, '~'}, Key{KeyCode::end, 'F'}},
         {{PlayAction::pageBack}, {PlayAction::pageForward}, {PlayAction::nearEnd}}},
        {"quit", {ch('q'), ch('Q'), Key{KeyCode::escape, 0x1B}},
         {{PlayAction::quit}, {PlayAction::quit}, {PlayAction::quit}}},
        {"mute 1-10",
         {ch('1'), ch('9'), ch('0')},
         {{PlayAction::mute, 0}, {PlayAction::mute, 8}, {PlayAction::mute, 9}}},
        {"mute 11-16",
         {ch('a'), ch('s'), ch('d'), ch('f'), ch('g'), ch('h')},
         {{PlayAction::mute, 10}, {PlayAction::mute, 11}, {PlayAction::mute, 12},
          {PlayAction::mute, 13}, {PlayAction::mute, 14}, {PlayAction::mute, 15}}},
        {"solo with Shift",
         {ch('!'), ch('('), ch(')'), ch('A'), ch('H')},
         {{PlayAction::solo, 0}, {PlayAction::solo, 8}, {PlayAction::solo, 9},
          {PlayAction::solo, 10}, {PlayAction::solo, 15}}},
        {"solo with Tab first",
         {ch('\t'), ch('4'), ch('4'), ch('\t'), ch('g')},
         {{}, {PlayAction::solo, 3}, {PlayAction::mute, 3}, {}, {PlayAction::solo, 14}}},
        {"Tab twice takes it back",
         {ch('\t'), ch('\t'), ch('2')},
         {{}, {}, {PlayAction::mute, 1}}},
        {"Tab, then a transport key", {ch('\t'), ch(' '), ch('5')},
         {{}, {PlayAction::pause}, {PlayAction::mute, 4}}},
        {"keys that do nothing",
         {ch('x'), ch('j'), Key{KeyCode::up, 'A'}, Key{KeyCode::down, 'B'}, ch('\r')},
         {{}, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh PlayKeys per case, so no pending Tab leaks from one case into the next.
        tool::PlayKeys keys;
        // ASSERT ends the test on a mismatched case, so the loop never reads past the end of
        // commands.
        ASSERT_EQ(c.keys.size(), c.commands.size());
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(keys.take(c.keys[i]), c.commands[i]) << "key " << i;
        }
    }
}

// The labels must be the mute keys take() reads: digit '0' stands for channel 9, and 'a' to 'h'
// for channels 10 to 15.
TEST(PlayKeys, LabelsEachChannelWithItsKey) {
    std::string labels;
    for (int channel = 0; channel < 16; ++channel) {
        labels += tool::ChannelKey(channel);
    }
    EXPECT_EQ(labels, "1234567890asdfgh");
}

} // namespace
} // namespace minnow

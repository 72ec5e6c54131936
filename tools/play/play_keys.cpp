// Key map of the player in minnow-tool.
#include "tools/play/play_keys.h"

#include <cstring>

namespace minnow::tool {

namespace {

// Channel keys in channel order, unshifted and shifted (US layout).
constexpr char kChannelKeys[] = "1234567890asdfgh";
// Lines up index by index with kChannelKeys, so a shifted key names the same channel as its
// unshifted one: '@' sits at index 1, as '2' does, and solos the channel that '2' mutes.
constexpr char kShiftedKeys[] = "!@#$%^&*()ASDFGH";
constexpr uint8_t kTab = '\t';

// Byte 0 is turned away first because strchr also finds the string's terminating zero, which would
// read as channel 16.
int channelOf(const char* keys, uint8_t byte) {
    if (byte == 0) {
        return -1;
    }
    const char* at = std::strchr(keys, static_cast<char>(byte));
    return at != nullptr ? static_cast<int>(at - keys) : -1;
}

} // namespace

char ChannelKey(int channel) {
    return channel >= 0 && channel < 16 ? kChannelKeys[channel] : '?';
}

PlayCommand PlayKeys::take(const Key& key) {
    // The Tab flag lasts for one key only. It is read and cleared before the key is decoded, so
    // any key after Tab drops it, even one that is no channel key.
    const bool soloNext = soloNext_;
    soloNext_ = false;
    switch (key.code) {
    case KeyCode::escape: return {PlayAction::quit};
    case KeyCode::left: return {PlayAction::back};
    case KeyCode::right: return {PlayAction::forward};
    case KeyCode::home: return {PlayAction::restart};
    case KeyCode::end: return {PlayAction::nearEnd};
    case KeyCode::pageUp: return {PlayAction::pageBack};
    case KeyCode::pageDown: return {PlayAction::pageForward};
    case KeyCode::up:
    case KeyCode::down: return {};
    case KeyCode::character: break;
    }
    const uint8_t byte = key.byte;
    if (byte == 'q' || byte == 'Q') {
        return {PlayAction::quit};
    }
    if (byte == ' ') {
        return {PlayAction::pause};
    }
    if (byte == kTab) {
        soloNext_ = !soloNext; // Tab twice takes it back
        return {};
    }
    // With a Tab pending, a channel key solos instead of muting.
    if (const int channel = channelOf(kChannelKeys, byte); channel >= 0) {
        return {soloNext ? PlayAction::solo : PlayAction::mute, channel};
    }
    if (const int channel = channelOf(kShiftedKeys, byte); channel >= 0) {
        return {PlayAction::solo, channel};
    }
    return {};
}

} // namespace minnow::tool

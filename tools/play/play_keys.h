// The keys of `minnow-tool play`: what each key asks for.
//
//   Space          pause / resume
//   Left, Right    5 seconds back / forward
//   PgUp, PgDn     30 seconds back / forward
//   Home, End      back to the start, to 10 seconds before the end
//   1-9, 0         mute channel 1-9, 10 (again: unmute)
//   a s d f g h    mute channel 11-16
//   Shift + those  solo (the shifted digits of a US keyboard, ! @ # $ % ^ & * ( );
//                  on other keyboards Tab, then the channel's key)
//   q, Escape      quit
#pragma once

#include "app/key_decoder.h"

#include <cstdint>

namespace minnow::tool {

enum class PlayAction : uint8_t {
    none,
    quit,
    pause,   // pause, or resume when paused
    back,    // seek 5 s back
    forward, // seek 5 s forward
    restart,
    pageBack,    // seek 30 s back
    pageForward, // seek 30 s forward
    nearEnd,     // seek to 10 s before the song's end
    mute, // toggle the mute of `channel`
    solo, // toggle the solo of `channel`
};

struct PlayCommand {
    PlayAction action = PlayAction::none;
    int channel = -1; // 0-15, for mute and solo
    bool operator==(const PlayCommand&) const = default;
};

inline constexpr double kSeekStepSeconds = 5.0;
inline constexpr double kPageStepSeconds = 30.0;
inline constexpr double kNearEndSeconds = 10.0;

// The key of channel 0-15 as the status line labels it: '1'..'9', '0', 'a'..'h'
// as laid out above.
char ChannelKey(int channel);

class PlayKeys {
  public:
    PlayCommand take(const Key& key);

  private:
    bool soloNext_ = false; // Tab was pressed
};

} // namespace minnow::tool

// The console front end: everything the console thread does while the audio
// output's feeder thread plays. The same on every platform; the console's own
// services come from player_console.h.
#include "app/front_end.h"

#include "app/player_console.h"
#include "player/player.h"
#include "song/packed_song.h"

#ifndef MINNOW_VERSION
#define MINNOW_VERSION "0"
#endif

namespace minnow {

namespace {

constexpr const char* kBanner[] = {
    "\nminnow " MINNOW_VERSION " - a tiny software-synthesizer music player\n",
    "code and synthesizer: the minnow developers\n",
    "\n\nNow Playing: 'Nightglass' by lumen\n",
    "\nhi guys&gals\n",
    "enjoy.\n",
};
constexpr const char* kPrompt = "\n\npress ESC to quit\n";

} // namespace

void RunPlayerProgram() {
    OpenPlayerConsole();
    for (const char* text : kBanner) {
        PrintText(text);
    }
    PlayerInit(UnpackEmbeddedSong(), PlayerWindow());
    PlayerPlay();
    PrintText(kPrompt);
    // Every 10 ms (or when a key or a stop request comes), the first time at once,
    // until Escape or a stop request.
    while (!QuitRequested()) {
        PauseTenMs();
    }
    PlayerStop();
    PlayerClose();
    EndPlayerProcess();
}

} // namespace minnow

// The console front end: everything the console thread does while the audio
// output's feeder thread plays.
#include "app/front_end.h"

#include "app/console.h"
#include "app/escape_scanner.h"
#include "player/player.h"
#include "song/embedded_song.h"

#include <cstdlib>
#include <ctime>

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

void sleepTenMs() {
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr); // a signal cuts it short, which only helps
}

// Polls every 10 ms, the first time at once, until Escape or a stop signal. Keys
// are read only while the player owns the terminal; in the background, or without
// a terminal, only a signal ends the wait.
void waitForEscape(bool terminal) {
    EscapeScanner scanner;
    uint8_t typed[64];
    for (;;) {
        if (StopRequested()) {
            return;
        }
        if (terminal && KeysReadable() && scanner.poll(typed, ReadKeys(typed, sizeof typed))) {
            return;
        }
        sleepTenMs();
    }
}

} // namespace

void RunPlayerProgram() {
    InstallStopHandlers();
    // Keys typed from now on are taken unechoed, so an early Escape counts at the
    // first poll instead of cluttering the banner.
    const bool terminal = EnterKeyMode();
    for (const char* text : kBanner) {
        PrintText(text);
    }
    void* const window = nullptr; // a terminal program owns no window
    PlayerInit(kEmbeddedSong, window);
    PlayerPlay();
    PrintText(kPrompt);
    waitForEscape(terminal);
    PlayerStop();
    PlayerClose();
    RestoreTerminal();
    std::exit(0);
}

} // namespace minnow

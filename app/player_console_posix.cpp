// The player's console on a terminal: keys read from standard input in
// non-canonical mode, stop signals, and the terminal's settings given back.
#include "app/player_console.h"

#include "app/console.h"
#include "app/escape_scanner.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace minnow {

namespace {

bool terminal = false;
EscapeScanner scanner;
// What the last look found: the keys readable (this process owns the terminal),
// and how many bytes it read.
bool keysReadable = false;
size_t lastRead = 0;

constexpr int kLoneEscapeMs = 10;
constexpr int kNoLimit = -1;

} // namespace

void PrintText(const char* text) {
    if (write(STDOUT_FILENO, text, std::strlen(text)) < 0) {
        // Nobody to tell: the program plays on without a console.
    }
}

void OpenPlayerConsole() {
    InstallStopHandlers();
    terminal = EnterKeyMode();
}

void* PlayerWindow() {
    return nullptr; // a terminal program owns no window
}

// Keys are read only while the player owns the terminal; in the background, or
// without a terminal, only a signal ends the wait.
bool QuitRequested() {
    if (StopRequested()) {
        return true;
    }
    keysReadable = terminal && KeysReadable();
    lastRead = 0;
    if (!keysReadable) {
        return false;
    }
    uint8_t typed[64];
    lastRead = ReadKeys(typed, sizeof typed);
    return scanner.poll(typed, lastRead);
}

// On a terminal the next look is due only when something can have changed: a lone
// Escape is one that nothing followed for 10 ms, so after bytes the next look comes
// 10 ms later; otherwise the thread sleeps until a key or a signal comes instead of
// waking every 10 ms to find nothing (100 wake-ups a second cost about half a per
// cent of a core). In the background it looks every 10 ms whether it has the
// terminal back; without a terminal only a signal can end the wait.
void PauseTenMs() {
    if (keysReadable) {
        WaitForKeysOrSignal(true, lastRead > 0 ? kLoneEscapeMs : kNoLimit);
    } else if (!terminal) {
        WaitForKeysOrSignal(false, kNoLimit);
    } else {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr); // a signal cuts it short, which only helps
    }
}

void EndPlayerProcess() {
    RestoreTerminal();
    std::exit(0);
}

} // namespace minnow

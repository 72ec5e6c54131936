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
    uint8_t typed[64];
    return terminal && KeysReadable() && scanner.poll(typed, ReadKeys(typed, sizeof typed));
}

void PauseTenMs() {
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr); // a signal cuts it short, which only helps
}

void EndPlayerProcess() {
    RestoreTerminal();
    std::exit(0);
}

} // namespace minnow

// What the player's front end needs of the console it runs in: text output, a
// non-blocking look at the Escape key, the stop requests of the system (signals,
// Ctrl-C, a closed console), a 10 ms pause and the end of the process. Each
// platform implements it (player_console_posix.cpp on a terminal,
// player_console_win32.cpp in a Windows console); the front end's sequence above
// it is the same everywhere.
#pragma once

namespace minnow {

// Writes a zero-terminated text to standard output; failures are ignored.
void PrintText(const char* text);

// Gets the console ready: standard output, the stop requests, and keys read
// without waiting from now on, so that an Escape typed during start-up counts at
// the first poll. Call once, first thing.
void OpenPlayerConsole();

// The window that owns the sound device, or null where there is none.
void* PlayerWindow();

// Looks at the keyboard and the stop requests without waiting: true once Escape
// is down (or was typed since the last look) or the system asked the program to
// stop.
bool QuitRequested();

// Suspends the calling thread until the next look is due: about 10 ms, a stop
// request may cut it short. Where the console can tell that nothing has happened
// (a terminal with no key typed), the pause lasts until a key or a stop request
// comes instead, with the same outcome as looking every 10 ms.
void PauseTenMs();

// Gives the console back as it was found and ends the process with exit code 0.
[[noreturn]] void EndPlayerProcess();

} // namespace minnow

// The terminal side of the player and of minnow-tool's player: keys read without
// waiting, and the signals that end the program. Whatever way the program ends,
// the terminal gets its settings back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minnow {

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT as requests to stop, ignores SIGPIPE
// (a closed standard output must not end playback) and the background terminal
// signals SIGTTIN and SIGTTOU (a player in the background must not stop), catches
// SIGCONT so that it ends a WaitForKeysOrSignal, and makes fatal signals and exit()
// restore the terminal first. Call once, first thing.
void InstallStopHandlers();

// True once one of the stop signals has arrived.
bool StopRequested();

// Takes note of the terminal's settings when standard input is a terminal, and,
// while this process is in its foreground, puts it into non-canonical mode without
// echo, so that single keys can be read without waiting. Returns whether standard
// input is a terminal at all.
bool EnterKeyMode();

// Whether keys can be read now: only while this process owns the terminal (a read
// from the background would stop the process). Puts key mode back in force when
// the shell has reset the terminal while the process was stopped or in the
// background. Call before each ReadKeys.
bool KeysReadable();

// Reads the bytes typed so far, without waiting; returns how many.
size_t ReadKeys(uint8_t* buffer, size_t capacity);

// Sleeps until keys can be read from standard input (when `keys` is set), a signal
// arrives (a stop signal, or SIGCONT when the process is continued or put back in
// the foreground) or `timeoutMs` has passed; -1 waits without limit. Returns at
// once if a stop signal has already arrived, so that none is missed between the
// caller's look at StopRequested and the wait. Lets a program that waits for keys
// sleep instead of looking at the terminal over and over.
void WaitForKeysOrSignal(bool keys, int timeoutMs);

// Puts back the terminal settings that EnterKeyMode found, if key mode was ever in
// force and this process is in the terminal's foreground (in the background the
// shell has its own settings in force). Safe in a signal handler and safe to call
// more than once.
void RestoreTerminal();

} // namespace minnow

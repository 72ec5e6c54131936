// The terminal side of the player: text output, keys read without waiting, and the
// signals that end the program. Whatever way the program ends, the terminal gets
// its settings back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minnow {

// Writes a zero-terminated text to standard output; failures are ignored.
void PrintText(const char* text);

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT as requests to stop, ignores SIGPIPE
// (a closed standard output must not end playback) and makes fatal signals and
// exit() restore the terminal first. Call once, first thing.
void InstallStopHandlers();

// True once one of the stop signals has arrived.
bool StopRequested();

// Puts standard input into non-canonical mode without echo, so that single keys
// can be read without waiting, when it is a terminal and this process is in its
// foreground. Returns whether keys can be read.
bool EnterKeyMode();

// Reads the bytes typed so far, without waiting; returns how many.
size_t ReadKeys(uint8_t* buffer, size_t capacity);

// Puts back the terminal settings that EnterKeyMode found; does nothing if it
// changed none. Safe in a signal handler and safe to call more than once.
void RestoreTerminal();

} // namespace minnow

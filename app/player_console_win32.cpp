// The player's console on Windows: text through WriteFile on the standard output
// handle, Escape seen in the console's input events or, while the console window
// has the focus, in the keyboard's state, and Ctrl-C, Ctrl-Break or a closed
// console window taken as a request to stop.
#include "app/player_console.h"

#include <atomic>
#include <cstring>
#include <windows.h>

namespace minnow {

namespace {

HANDLE output = nullptr;
HANDLE input = nullptr;
std::atomic<bool> stopRequested{false};

constexpr int kEscapeDown = 0x8000; // GetAsyncKeyState: the key is held down

// Runs on a thread of its own that the system starts. The console thread sees the
// request at its next poll and shuts playback down as on Escape. Once this returns
// for a closed window, a logoff or a shutdown, the system ends the process at once
// (exit code and all), so it waits instead: the console thread ends the process
// with exit code 0 when playback has stopped, within a second or so, well inside
// the time the system allows.
BOOL WINAPI onConsoleControl(DWORD event) {
    stopRequested.store(true, std::memory_order_relaxed);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        Sleep(INFINITE);
    }
    return TRUE;
}

// Key-down events of Escape among the console's pending input, which is taken out
// of the queue: other keys mean nothing to the player. Never waits. A terminal
// (and Wine, which reads its terminal only while a program looks at the console's
// input) delivers keys this way, whatever window has the focus.
bool escapeInConsoleInput() {
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool escape = false;
    INPUT_RECORD records[16];
    DWORD pending = 0;
    while (PeekConsoleInputW(input, records, 16, &pending) != 0 && pending > 0) {
        DWORD taken = 0;
        if (ReadConsoleInputW(input, records, pending, &taken) == 0 || taken == 0) {
            break;
        }
        for (DWORD i = 0; i < taken; ++i) {
            const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
            escape = escape || (records[i].EventType == KEY_EVENT && key.bKeyDown != 0 &&
                                key.wVirtualKeyCode == VK_ESCAPE);
        }
    }
    return escape;
}

// The keyboard's own state of Escape, while the console window has the focus: a
// classic console window gets its keys there, and an Escape pressed in another
// program must not end the player.
bool escapeHeldInConsoleWindow() {
    const HWND console = GetConsoleWindow();
    return console != nullptr && GetForegroundWindow() == console &&
           (GetAsyncKeyState(VK_ESCAPE) & kEscapeDown) != 0;
}

} // namespace

void PrintText(const char* text) {
    DWORD written = 0;
    WriteFile(output, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void OpenPlayerConsole() {
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    input = GetStdHandle(STD_INPUT_HANDLE);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void* PlayerWindow() {
    return GetForegroundWindow();
}

bool QuitRequested() {
    if (stopRequested.load(std::memory_order_relaxed)) {
        return true;
    }
    // Both looks every time: reading the console's input also keeps it from
    // piling up.
    const bool typed = escapeInConsoleInput();
    return escapeHeldInConsoleWindow() || typed;
}

void PauseTenMs() {
    Sleep(10);
}

void EndPlayerProcess() {
    ExitProcess(0);
}

} // namespace minnow

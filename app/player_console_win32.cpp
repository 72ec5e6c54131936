// The player's console on Windows: text through WriteFile on the standard output
// handle, Escape seen in the console's input events or, while the console window
// has the focus, in the keyboard's state, and Ctrl-C, Ctrl-Break or a closed
// console window taken as a request to stop. A thread of its own looks for them,
// so that a request is seen even while the console thread waits in the sound
// system, and it makes sure that the process then ends.
#include "app/player_console.h"

#include <atomic>
#include <cstring>
#include <windows.h>

namespace minnow {

namespace {

HANDLE output = nullptr;
HANDLE input = nullptr;
std::atomic<bool> stopRequested{false};
std::atomic<bool> quitSeen{false};
HANDLE quitEvent = nullptr; // set once quitSeen is; null without a watching thread

constexpr int kEscapeDown = 0x8000; // GetAsyncKeyState: the key is held down
constexpr DWORD kLookIntervalMs = 10;
// How long playback may take to shut down before the process ends without it: the
// Linux device leaves a pump that hangs in the sound system behind after as long.
constexpr DWORD kShutDownPatienceMs = 500;

// Ends the process with exit code 0 while a call into the sound system hangs on
// another thread. ExitProcess would unload the DLLs, and the sound system's may wait
// there for what the hung call holds; TerminateProcess does not. Under Wine on
// Linux neither works: ending the threads of Wine's PulseAudio driver, whose timer
// thread waits inside the host's condition variable for the hung server, crashes
// the process (SIGSEGV, exit status 139) or hangs it. There the Linux process is
// ended as it stands, by the host's own exit_group system call, which Wine lets
// through.
[[noreturn]] void endProcessAsItStands() {
    using HostVersion = void (*)(const char** system, const char** release);
    const FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_host_version");
    const char* system = nullptr;
    const char* release = nullptr;
    if (found != nullptr) {
        // Through the generic function type, which converts to any other.
        reinterpret_cast<HostVersion>(reinterpret_cast<void (*)()>(found))(&system, &release);
    }
    if (system != nullptr && std::strcmp(system, "Linux") == 0) {
        constexpr long kLinuxExitGroup = 231; // x86-64
        __asm__ volatile("syscall" : : "a"(kLinuxExitGroup), "D"(0L) : "rcx", "r11", "memory");
    }
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0); // not reached: terminating the own process does not return
}

// Runs on a thread of its own that the system starts. The watching thread sees the
// request at its next look, and the console thread shuts playback down as on
// Escape. Once this returns for a closed window, a logoff or a shutdown, the system
// ends the process at once (exit code and all), so it waits instead: the console
// thread ends the process with exit code 0 when playback has stopped (or the
// watching thread does, if that hangs), within a second or so, well inside the
// time the system allows.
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

bool lookForQuit() {
    if (stopRequested.load(std::memory_order_relaxed)) {
        return true;
    }
    // Both looks every time: reading the console's input also keeps it from
    // piling up.
    const bool typed = escapeInConsoleInput();
    return escapeHeldInConsoleWindow() || typed;
}

// Looks every 10 ms until a request to quit comes, then gives the console thread
// the time to shut playback down and end the process. With the sound server hung,
// DirectSound's release waits for it without end (Wine's PulseAudio driver waits
// for its timer thread, which waits for the server), and so does opening the
// device while the console thread starts playback: the process then ends here.
DWORD WINAPI watchForQuit(LPVOID) {
    while (!lookForQuit()) {
        Sleep(kLookIntervalMs);
    }
    quitSeen.store(true, std::memory_order_release);
    SetEvent(quitEvent);
    Sleep(kShutDownPatienceMs);
    endProcessAsItStands();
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
    quitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE watcher = quitEvent != nullptr
                               ? CreateThread(nullptr, 0, watchForQuit, nullptr, 0, nullptr)
                               : nullptr;
    if (watcher != nullptr) {
        CloseHandle(watcher);
    } else if (quitEvent != nullptr) {
        CloseHandle(quitEvent); // the console thread looks by itself
        quitEvent = nullptr;
    }
}

void* PlayerWindow() {
    return GetForegroundWindow();
}

bool QuitRequested() {
    return quitEvent != nullptr ? quitSeen.load(std::memory_order_acquire) : lookForQuit();
}

// With the watching thread looking every 10 ms, the console thread has nothing to
// do until it sees a request.
void PauseTenMs() {
    if (quitEvent != nullptr) {
        WaitForSingleObject(quitEvent, INFINITE);
    } else {
        Sleep(kLookIntervalMs);
    }
}

void EndPlayerProcess() {
    ExitProcess(0);
}

} // namespace minnow

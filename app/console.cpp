// Terminal modes and signals.
#include "app/console.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace minnow {

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The settings found at start and ours; `saved` is set once ours may be in force.
bool terminal = false;
termios original{};
termios keys{};
std::atomic<bool> saved{false};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr long kHungUpPauseNs = 10 * 1000 * 1000;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousFatal[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void onStopSignal(int) {
    stopRequested.store(true, std::memory_order_relaxed);
}

// Only there to end a wait: continuing a stopped process interrupts no wait when
// the signal has no handler, and the terminal may need key mode again. Installed
// with SA_RESTART, so that reads and writes elsewhere carry on (poll-style waits
// are never restarted).
void onContinue(int) {}

// Blocks the signals that end a WaitForKeysOrSignal; `previous` gets the mask before.
void blockWakeSignals(sigset_t& previous) {
    sigset_t wake;
    sigemptyset(&wake);
    for (int signal : kStopSignals) {
        sigaddset(&wake, signal);
    }
    sigaddset(&wake, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &wake, &previous);
}

// Gives the terminal back, then lets whatever handled the signal before (a
// sanitizer's report, or the default: end the process) do its work.
void onFatalSignal(int signal, siginfo_t* info, void* context) {
    RestoreTerminal();
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        if (kFatalSignals[i] != signal) {
            continue;
        }
        const struct sigaction& before = previousFatal[i];
        if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
            before.sa_sigaction(signal, info, context);
            return;
        }
        if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN &&
            before.sa_handler != nullptr) {
            before.sa_handler(signal);
            return;
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void restoreAtExit() {
    RestoreTerminal();
}

// Async-signal-safe, like everything RestoreTerminal calls.
bool inForeground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

} // namespace

void InstallStopHandlers() {
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int signal : kStopSignals) {
        sigaction(signal, &stop, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Reading the terminal, or changing its settings, from the background raises
    // these, and by default they stop the whole process, music included. Ignored,
    // such a call fails instead; the key poll avoids them anyway.
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    struct sigaction resume {};
    resume.sa_handler = onContinue;
    resume.sa_flags = SA_RESTART;
    sigemptyset(&resume.sa_mask);
    sigaction(SIGCONT, &resume, nullptr);

    struct sigaction fatal {};
    fatal.sa_sigaction = onFatalSignal;
    fatal.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESETHAND;
    sigemptyset(&fatal.sa_mask);
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        sigaction(kFatalSignals[i], &fatal, &previousFatal[i]);
    }
    std::atexit(restoreAtExit);
}

bool StopRequested() {
    return stopRequested.load(std::memory_order_relaxed);
}

bool EnterKeyMode() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &original) != 0) {
        return false; // no terminal: play until a signal
    }
    keys = original;
    // Bytes arrive as typed, unechoed; a read returns at once with what is there.
    // Signal keys (Ctrl-C) keep working.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    terminal = true;
    KeysReadable();
    return true;
}

bool KeysReadable() {
    if (!terminal || !inForeground()) {
        return false;
    }
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) != 0) {
        return false;
    }
    constexpr tcflag_t kKeyModeFlags = ICANON | ECHO;
    if ((now.c_lflag & kKeyModeFlags) == (keys.c_lflag & kKeyModeFlags) &&
        now.c_cc[VMIN] == keys.c_cc[VMIN] && now.c_cc[VTIME] == keys.c_cc[VTIME]) {
        return true;
    }
    // First time, or back in the foreground after the shell put its own settings
    // in force (as shells do when a job stops).
    saved.store(true, std::memory_order_release);
    return tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

size_t ReadKeys(uint8_t* buffer, size_t capacity) {
    size_t count = 0;
    while (count < capacity) {
        const ssize_t got = read(STDIN_FILENO, buffer + count, capacity - count);
        if (got <= 0) {
            break;
        }
        count += static_cast<size_t>(got);
    }
    return count;
}

void WaitForKeysOrSignal(bool keys, int timeoutMs) {
    // With the wake signals blocked from the look at the flag on, one that comes in
    // between stays pending and ends ppoll at once, which unblocks them.
    sigset_t previous;
    blockWakeSignals(previous);
    if (!StopRequested()) {
        pollfd input{};
        input.fd = STDIN_FILENO;
        input.events = POLLIN;
        timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
        const int ready = ppoll(&input, keys ? 1 : 0, timeoutMs < 0 ? nullptr : &limit, &previous);
        if (ready > 0 && (input.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // A terminal that is gone says so at once, every time: pause instead.
            timespec pause{0, kHungUpPauseNs};
            nanosleep(&pause, nullptr);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void RestoreTerminal() {
    if (saved.exchange(false, std::memory_order_acq_rel) && inForeground()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &original);
    }
}

} // namespace minnow

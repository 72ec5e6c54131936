// Threads that do audio work: the feeder and, where the device needs one, the
// device's pump. Each platform implements these (audio_thread_posix.cpp,
// audio_thread_win32.cpp); the audio output's logic only starts and joins them.
#pragma once

#include <cstdint>

namespace minnow {

// What a thread is for decides its priority: raised above normal for both, the
// device's pump above the feeder where the platform ranks them (a long render
// must never delay the data already due at the device).
enum class AudioThreadRole {
    feeder,
    devicePump,
};

// A thread started by StartAudioThread. Must stay in place while the thread runs.
struct AudioThread {
    uintptr_t handle = 0; // the platform's thread handle
    void* (*body)(void*) = nullptr;
    void* argument = nullptr;
};

// Starts `body(argument)` on a new thread at the role's raised priority where the
// system allows it; where it does not, the thread quietly keeps normal priority.
// On POSIX systems every asynchronous signal is blocked in it, so that signals
// reach the console thread. Returns false if no thread could be created.
bool StartAudioThread(AudioThread& thread, void* (*body)(void*), void* argument,
                      AudioThreadRole role);

// Waits at most `patienceMs` for the thread to end. Returns true once it has ended
// and is joined; false while it still runs (it can be joined later).
bool TryJoinAudioThread(AudioThread& thread, int patienceMs);

// Waits for the thread to end: first at most `patienceMs`, then, if it is still
// running, for as long as it takes. Returns false when the first wait ran out.
bool JoinAudioThread(AudioThread& thread, int patienceMs);

} // namespace minnow

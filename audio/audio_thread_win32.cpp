// Audio threads on Windows: CreateThread at THREAD_PRIORITY_HIGHEST, joined by
// waiting on the thread's handle.
#include "audio/audio_thread.h"

#include <windows.h>

namespace minnow {

namespace {

DWORD WINAPI threadMain(LPVOID started) {
    const AudioThread& thread = *static_cast<const AudioThread*>(started);
    thread.body(thread.argument);
    return 0;
}

HANDLE handleOf(const AudioThread& thread) {
    return reinterpret_cast<HANDLE>(thread.handle);
}

void closeHandle(AudioThread& thread) {
    CloseHandle(handleOf(thread));
    thread.handle = 0;
}

} // namespace

bool StartAudioThread(AudioThread& thread, void* (*body)(void*), void* argument,
                      AudioThreadRole /*role*/) {
    thread.body = body;
    thread.argument = argument;
    DWORD id = 0;
    const HANDLE handle = CreateThread(nullptr, 0, threadMain, &thread, 0, &id);
    if (handle == nullptr) {
        return false;
    }
    thread.handle = reinterpret_cast<uintptr_t>(handle);
    // Two levels above normal, so that the device does not overtake the feeder.
    // Windows has a single audio thread here, so the roles need no ranking.
    SetThreadPriority(handle, THREAD_PRIORITY_HIGHEST);
    return true;
}

bool TryJoinAudioThread(AudioThread& thread, int patienceMs) {
    if (WaitForSingleObject(handleOf(thread), static_cast<DWORD>(patienceMs)) != WAIT_OBJECT_0) {
        return false;
    }
    closeHandle(thread);
    return true;
}

bool JoinAudioThread(AudioThread& thread, int patienceMs) {
    if (TryJoinAudioThread(thread, patienceMs)) {
        return true;
    }
    // Still running: the device objects must not be released under it, so wait on.
    WaitForSingleObject(handleOf(thread), INFINITE);
    closeHandle(thread);
    return false;
}

} // namespace minnow

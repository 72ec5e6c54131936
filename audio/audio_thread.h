// Threads that do audio work: the feeder and the device's pump.
#pragma once

#include <pthread.h>

namespace minnow {

// Real-time priorities of the two audio threads. The device's pump outranks the
// feeder: a long render must never delay the data already due at the device.
inline constexpr int kFeederPriority = 10;
inline constexpr int kDevicePumpPriority = 12;

// Starts `body(argument)` on a new thread with every asynchronous signal blocked in
// it, so that signals reach the console thread, and raises it to real-time
// scheduling at `priority` where the system allows; where it does not, the thread
// quietly keeps normal priority. Returns false if no thread could be created.
bool StartAudioThread(pthread_t& thread, void* (*body)(void*), void* argument, int priority);

// Waits at most `patienceMs` for the thread to end. Returns true once it has ended
// and is joined; false while it still runs (it can be joined later).
bool TryJoinAudioThread(pthread_t thread, int patienceMs);

// Waits for the thread to end: first at most `patienceMs`, then, if it is still
// running, for as long as it takes. Returns false when the first wait ran out.
bool JoinAudioThread(pthread_t thread, int patienceMs);

} // namespace minnow

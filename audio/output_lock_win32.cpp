// The output's lock on Windows: a critical section, and work run under it.
#include "audio/output_lock.h"

#include "audio/audio_output.h"

#include <mutex>
#include <windows.h>

namespace minnow {

namespace {

// Initialised before main and never deleted: the transport takes the lock before
// the output opens and after it closes, and the process's end frees it.
struct CriticalSection {
    CriticalSection() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
};

CriticalSection critical;
OutputMutex outputMutex;

} // namespace

void OutputMutex::lock() {
    EnterCriticalSection(&critical.section);
}

void OutputMutex::unlock() {
    LeaveCriticalSection(&critical.section);
}

OutputMutex& OutputLock() {
    return outputMutex;
}

void RunWithOutputLocked(void (*work)(void* context), void* context) {
    std::lock_guard<OutputMutex> guard(outputMutex);
    work(context);
}

} // namespace minnow

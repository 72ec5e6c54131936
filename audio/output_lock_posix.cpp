// The output's lock on POSIX systems, and work run under it.
#include "audio/output_lock.h"

#include "audio/audio_output.h"

#include <mutex>

namespace minnow {

namespace {
std::mutex native;
OutputMutex outputMutex;
} // namespace

void OutputMutex::lock() {
    native.lock();
}

void OutputMutex::unlock() {
    native.unlock();
}

OutputMutex& OutputLock() {
    return outputMutex;
}

void RunWithOutputLocked(void (*work)(void* context), void* context) {
    std::lock_guard<OutputMutex> guard(outputMutex);
    work(context);
}

} // namespace minnow

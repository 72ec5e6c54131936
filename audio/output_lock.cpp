// The output's lock, and work run under it.
#include "audio/output_lock.h"

#include "audio/audio_output.h"

namespace minnow {

namespace {
std::mutex lock;
} // namespace

std::mutex& OutputLock() {
    return lock;
}

void RunWithOutputLocked(void (*work)(void* context), void* context) {
    std::lock_guard<std::mutex> guard(lock);
    work(context);
}

} // namespace minnow

// The audio output's lock: the feeder thread holds it for a whole refill, the
// client's callback included, and RunWithOutputLocked holds it for work from other
// threads. A unit of its own, so that whatever serves the output interface (the
// sound device's output, or an offline renderer's) shares the one lock. It exists
// for the whole process, open output or not. Each platform implements it
// (output_lock_posix.cpp, output_lock_win32.cpp).
#pragma once

namespace minnow {

// The one lock, for std::lock_guard and friends. Not recursive.
class OutputMutex {
  public:
    void lock();
    void unlock();
};

OutputMutex& OutputLock();

} // namespace minnow

// The feeder's wake-up: an auto-reset event, initially clear. signal() wakes one
// wait(), or the next one to come. Each platform implements it
// (wake_event_posix.cpp, wake_event_win32.cpp).
#pragma once

#include <atomic>
#include <cstdint>

namespace minnow {

class WakeEvent {
  public:
    // Creates the event. Without one (creation failed, or not open), signal() does
    // nothing and wait() just waits out its timeout.
    void open();
    void close();
    // Any thread may signal, also while another closes.
    void signal();
    // Returns on a signal or after `timeoutMs`.
    void wait(int timeoutMs);

  private:
    static constexpr intptr_t kNone = -1;
    std::atomic<intptr_t> handle_{kNone}; // the platform's descriptor or handle
};

} // namespace minnow

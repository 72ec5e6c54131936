// Drives the fake sound device under the real audio output: its cursor moves on a
// thread of its own and the feeder is woken each time, so that callbacks come one
// after another. Kept apart from the player's headers, whose channel count shares
// a name with the device's.
#pragma once

#include <atomic>
#include <thread>

namespace minnow::testing {

// A fresh fake device; call before the output opens.
void resetFakeDevice();

class CursorDriver {
  public:
    CursorDriver();
    ~CursorDriver();
    CursorDriver(const CursorDriver&) = delete;
    CursorDriver& operator=(const CursorDriver&) = delete;

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace minnow::testing

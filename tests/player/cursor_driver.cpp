// The fake device's cursor, moved 1,024 frames every 0.1 ms or so.
#include "tests/player/cursor_driver.h"

#include "audio/audio_output.h"
#include "tests/audio/fake_ring_device.h"

#include <chrono>

namespace minnow::testing {

// Replaces the fake device with a fresh one, so no cursor or state carries over from an earlier
// test.
void resetFakeDevice() {
    fakeDevice.reset();
}

CursorDriver::CursorDriver()
    : thread_([this] {
          uint32_t cursor = 0;
          while (!done_) {
              // Each pass moves the cursor 4096 bytes and wraps at the ring's size, so it always
              // stays inside the ring.
              cursor = (cursor + 4096) % kRingBytes;
              fakeDevice.feederCursor = cursor;
              WakeFeeder();
              std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
      }) {}

CursorDriver::~CursorDriver() {
    // Setting done_ before join lets the loop end within one sleep.
    done_ = true;
    thread_.join();
}

} // namespace minnow::testing
